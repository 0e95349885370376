# Entry points: `make demo` and `make test` do all set-up themselves (as root on Debian 12).
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=
WERROR ?= ON

.PHONY: deps build demo test test-release test-asan test-tsan test-fuzz bench format lint clean

deps:
	@bash scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DROAMVIEW_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD)/release -j $(JOBS)

demo: build
	bash scripts/demo.sh $(BUILD)/release

test: deps
	bash scripts/test.sh $(BUILD)

test-release: deps
	bash scripts/test.sh $(BUILD) release

test-asan: deps
	bash scripts/test.sh $(BUILD) asan

test-tsan: deps
	bash scripts/test.sh $(BUILD) tsan

test-fuzz: deps
	bash scripts/test.sh $(BUILD) fuzz

bench: deps
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD)/release -j $(JOBS)
	bash scripts/bench.sh $(BUILD)/release

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

lint:
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	git ls-files '*.cpp' | grep -v '^fuzz/' | xargs clang-tidy -p $(BUILD)/release --quiet

clean:
	rm -rf $(BUILD)
