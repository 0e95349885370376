# Entry points: `make demo` and `make test` do all set-up themselves (as root on Debian 12).
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=
WERROR ?= ON

.PHONY: deps build demo test test-release test-asan test-tsan test-fuzz test-soak bench bench-stability format format-check lint clean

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

# Before submitting a change to threads or timing: the release and sanitizer test stages
# SOAK times over, twice as many tests at once as there are cores.
SOAK ?= 5
test-soak: deps
	SOAK=$(SOAK) CTEST_JOBS=$$((2 * $(JOBS))) bash scripts/test.sh $(BUILD) release asan tsan

bench: deps
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD)/release -j $(JOBS)
	bash scripts/bench.sh $(BUILD)/release

# `make bench` RUNS times over, then each ratio's largest deviation from its median.
RUNS ?= 3
bench-stability: deps
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD)/release -j $(JOBS)
	bash scripts/bench.sh $(BUILD)/release --runs $(RUNS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# The checks `make test` runs: a file clang-format would change, or any clang-tidy finding, fails.
format-check:
	bash scripts/lint.sh format

lint:
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DROAMVIEW_WERROR=$(WERROR) $(CMAKE_FLAGS)
	JOBS=$(JOBS) bash scripts/lint.sh tidy $(BUILD)/release

clean:
	rm -rf $(BUILD)
