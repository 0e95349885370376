// The remembered servers' file: round trip, sealed passwords, damaged and missing files.

#include "app/server_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/str_conv.h"
#include "platform/secret_box.h"

namespace rv {
namespace {

namespace fs = std::filesystem;

// Each test gets a directory of its own and a box with a fixed key, so that several CServerConfig
// objects can seal and open each other's passwords.
class ServerConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rv_server_config_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run may have left a directory of the same name, and its files would pass for this
    // test's own.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "nev.conf").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // test loads it. Binary mode keeps the bytes exactly as given.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The bytes not listed are zero. This must stay above box_, which is initialised from it, as
  // members are built in the order of declaration.
  std::array<uint8_t, platform::SecretBox::kKeyBytes> key_{1, 2, 3, 4, 5, 6, 7, 8, 9};
  platform::SecretBox box_ = platform::SecretBox::withKey(key_);
  fs::path dir_;
  std::string path_;
};

TEST_F(ServerConfigTest, RoundTripKeepsServersInAddressOrderWithGbkTexts) {
  CServerConfig config(&box_);
  // Remembered in the opposite of the expected order, so the file's order must come from the
  // addresses and not from the calls.
  config.remember(u"203.0.113.5", u"值班员", u"夜班2026", 9200);
  config.remember(u"127.0.0.1", u"admin", u"admin123", 9300);
  ASSERT_TRUE(config.save(path_));

  const std::string text = read();
  EXPECT_EQ(text.find("<?xml"), std::string::npos) << "no declaration is written";
  EXPECT_LT(text.find("127.0.0.1"), text.find("203.0.113.5"));
  EXPECT_NE(text.find(toAnsiString(u"值班员")), std::string::npos) << "user names are GBK in the file";

  // A second object reads the file back, so its values cannot be left over from the first one's
  // memory.
  CServerConfig again(&box_);
  ASSERT_TRUE(again.load(path_));
  ASSERT_EQ(again.servers().size(), 2u);
  const ServerEntry& a = again.servers().at(u"127.0.0.1");
  EXPECT_EQ(a.userName, u"admin");
  EXPECT_EQ(a.password, u"admin123");
  EXPECT_EQ(a.port, 9300);
  EXPECT_EQ(a.logined, 1);
  const ServerEntry& b = again.servers().at(u"203.0.113.5");
  EXPECT_EQ(b.userName, u"值班员");
  EXPECT_EQ(b.password, u"夜班2026");
  EXPECT_EQ(b.logined, 0) << "only the last login is marked";
}

// The file is written with the system's escaping rule: control bytes and 0x7F as character
// references (TinyXML's own writer left 0x7F raw), markup characters as entities.
TEST_F(ServerConfigTest, SavedTextsAreEscapedByTheSystemsRuleAndReadBack) {
  CServerConfig config(&box_);
  // Each hex escape ends at the first character that is no hex digit: \x7F stops at the '<' and
  // \x01 at the quote.
  const std::u16string user = u"a\x7F<b>&\x01\"'\u503C";
  config.remember(u"127.0.0.1", user, u"", 9300);
  ASSERT_TRUE(config.save(path_));
  const std::string text = read();
  EXPECT_NE(text.find("<username>a&#x7F;&lt;b&gt;&amp;&#x01;&quot;&apos;" + toAnsiString(u"\u503C") + "</username>"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\x7F'), std::string::npos);
  CServerConfig again(&box_);
  // XML 1.0 does not allow a reference to character 1, so a strict parser would refuse this file.
  // The loader has to accept what save wrote.
  ASSERT_TRUE(again.load(path_));
  EXPECT_EQ(again.servers().at(u"127.0.0.1").userName, user);
}

TEST_F(ServerConfigTest, PasswordIsNeverWrittenInTheClear) {
  CServerConfig config(&box_);
  config.remember(u"127.0.0.1", u"admin", u"admin123", 9200);
  config.remember(u"10.0.0.2", u"夜班", u"夜班2026", 9200);
  ASSERT_TRUE(config.save(path_));
  const std::string text = read();
  EXPECT_EQ(text.find("admin123"), std::string::npos);
  // The search uses the GBK bytes, the form in which the file holds its texts. The UTF-8 bytes
  // would be missing even if the password stood there in the clear.
  EXPECT_EQ(text.find(toAnsiString(u"夜班2026")), std::string::npos);
  EXPECT_NE(text.find("<password>sbx1:"), std::string::npos);
}

TEST_F(ServerConfigTest, WithoutAKeyPasswordsAreNotRemembered) {
  // Without a box, save still succeeds and keeps the entry, but leaves its password out. The
  // reader below does have a key, so the empty password comes from the file itself.
  CServerConfig config(nullptr);
  config.remember(u"127.0.0.1", u"admin", u"admin123", 9200);
  ASSERT_TRUE(config.save(path_));
  EXPECT_EQ(read().find("admin123"), std::string::npos);
  CServerConfig again(&box_);
  ASSERT_TRUE(again.load(path_));
  EXPECT_EQ(again.servers().at(u"127.0.0.1").password, u"");
}

TEST_F(ServerConfigTest, ClearPasswordIsReadAsItStands) {
  // The password lacks the sbx1: prefix that sealed ones carry, so load takes it as plain text.
  write(
      "<Server><INFO><ip>127.0.0.1</ip><port>9200</port><username>u</username>"
      "<password>plain-pw</password><logined>1</logined></INFO></Server>");
  CServerConfig config(&box_);
  ASSERT_TRUE(config.load(path_));
  EXPECT_EQ(config.servers().at(u"127.0.0.1").password, u"plain-pw");
  // Saved again, it is sealed.
  ASSERT_TRUE(config.save(path_));
  EXPECT_EQ(read().find("plain-pw"), std::string::npos);
}

TEST_F(ServerConfigTest, SealedPasswordOfAnotherKeyGivesNothingNotTheSealedText) {
  CServerConfig config(&box_);
  config.remember(u"127.0.0.1", u"admin", u"admin123", 9200);
  ASSERT_TRUE(config.save(path_));
  // Only the key differs from the fixture's. The password then reads as empty, so the sealed text
  // cannot be mistaken for a password and sent to a server.
  std::array<uint8_t, platform::SecretBox::kKeyBytes> other{9, 9, 9};
  const platform::SecretBox otherBox = platform::SecretBox::withKey(other);
  CServerConfig again(&otherBox);
  ASSERT_TRUE(again.load(path_));
  EXPECT_EQ(again.servers().at(u"127.0.0.1").password, u"");
  EXPECT_EQ(again.servers().at(u"127.0.0.1").userName, u"admin") << "the rest of the entry stays";
}

TEST_F(ServerConfigTest, RepeatedAddressKeepsTheFirstAndMissingElementsCountEmpty) {
  // The root element's name does not matter to the loader. The second INFO repeats an address and
  // is dropped whole: neither its port 82 nor its login mark reaches the first entry.
  write(
      "<Anything><INFO><ip>1.2.3.4</ip><port>81</port><username>first</username></INFO>"
      "<INFO><ip>1.2.3.4</ip><port>82</port><username>second</username><logined>1</logined></INFO>"
      "<INFO><ip>5.6.7.8</ip><port>x9</port></INFO></Anything>");
  CServerConfig config(&box_);
  ASSERT_TRUE(config.load(path_));
  ASSERT_EQ(config.servers().size(), 2u);
  const ServerEntry& first = config.servers().at(u"1.2.3.4");
  EXPECT_EQ(first.userName, u"first");
  EXPECT_EQ(first.port, 81);
  EXPECT_EQ(first.logined, 0);
  EXPECT_EQ(first.password, u"");
  EXPECT_EQ(config.servers().at(u"5.6.7.8").port, 0) << "a malformed number counts as 0";
}

TEST_F(ServerConfigTest, DamagedMissingOrHugeFileGivesNoServers) {
  CServerConfig config(&box_);
  // An entry is held beforehand to show that a failed load also clears what was in memory, rather
  // than leaving the old servers in place.
  config.remember(u"9.9.9.9", u"held", u"", 1);
  EXPECT_FALSE(config.load((dir_ / "absent.conf").string()));
  EXPECT_TRUE(config.servers().empty());

  write("<Server><INFO><ip>1.2.3.4</ip>");  // cut short
  EXPECT_FALSE(config.load(path_));
  EXPECT_TRUE(config.servers().empty());

  write("\x01\x02 not xml at all \xff\xfe");
  EXPECT_FALSE(config.load(path_));

  // One byte above the limit, the smallest size that exceeds it.
  write(std::string(static_cast<size_t>(CServerConfig::kMaxFileBytes) + 1, ' '));
  EXPECT_FALSE(config.load(path_));
  EXPECT_TRUE(config.servers().empty());
}

TEST_F(ServerConfigTest, SaveIntoMissingDirectoryMakesItAndLeavesNoTemporary) {
  const std::string nested = (dir_ / "a" / "b" / "nev.conf").string();
  CServerConfig config(&box_);
  config.remember(u"127.0.0.1", u"u", u"p", 1);
  ASSERT_TRUE(config.save(nested));
  EXPECT_TRUE(fs::exists(nested));
  // Save writes to the path with ".new" added, and that name must be gone once the file is in
  // place.
  EXPECT_FALSE(fs::exists(nested + ".new"));
}

TEST_F(ServerConfigTest, SaveThatCannotWriteKeepsTheOldFile) {
  CServerConfig config(&box_);
  config.remember(u"127.0.0.1", u"u", u"p", 1);
  ASSERT_TRUE(config.save(path_));
  // Taken after a good save, to compare byte for byte with what the failed one leaves behind. A
  // directory in the temporary's place stops the write even for root, whom file permissions would
  // not hold back.
  const std::string before = read();
  // The temporary's place is taken by a directory, so the write fails.
  fs::create_directories(path_ + ".new");
  config.remember(u"10.1.1.1", u"v", u"q", 2);
  EXPECT_FALSE(config.save(path_));
  EXPECT_EQ(read(), before);
}

// ---- the secret box and its key file ----

TEST_F(ServerConfigTest, KeyFileIsMadeOwnerOnlyAndReusedLater) {
  const std::string keyPath = (dir_ / "keys" / "secret.key").string();
  std::string sealed;
  {
    // The first box lives only in this block, so the second can open the sealed text only with the
    // key read from the file.
    auto box = platform::SecretBox::openKeyFile(keyPath);
    ASSERT_TRUE(box.has_value());
    sealed = box->seal("夜班2026");
  }
  struct stat st {};
  ASSERT_EQ(::stat(keyPath.c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto again = platform::SecretBox::openKeyFile(keyPath);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->open(sealed), std::optional<std::string>("夜班2026"));
}

TEST_F(ServerConfigTest, KeyFileReadableByOthersOrWrongSizeIsRefusedAndKept) {
  // Each refusal has a single cause: first 32 bytes with mode 0644, then mode 0600 with 31 bytes.
  // Rewriting an existing file keeps its mode, so the second chmod still holds for the shorter
  // key.
  const std::string keyPath = (dir_ / "secret.key").string();
  { std::ofstream(keyPath, std::ios::binary) << std::string(32, 'k'); }
  ::chmod(keyPath.c_str(), 0644);
  EXPECT_FALSE(platform::SecretBox::openKeyFile(keyPath).has_value());
  ::chmod(keyPath.c_str(), 0600);
  { std::ofstream(keyPath, std::ios::binary) << std::string(31, 'k'); }
  EXPECT_FALSE(platform::SecretBox::openKeyFile(keyPath).has_value());
  EXPECT_EQ(fs::file_size(keyPath), 31u) << "an unusable key is never replaced";
}

TEST_F(ServerConfigTest, SealedTextsThatAreDamagedDoNotOpen) {
  const std::string sealed = box_.seal("secret");
  EXPECT_NE(sealed, box_.seal("secret")) << "each seal has its own nonce";
  // The flipped case puts 'B' where an 'A' stands and 'A' anywhere else, so the text always
  // changes. Dropping five characters in the last case removes exactly "sbx1:".
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"flipped", sealed.substr(0, sealed.size() - 3) + (sealed[sealed.size() - 3] == 'A' ? "B" : "A") +
                      sealed.substr(sealed.size() - 2)},
      {"cut", sealed.substr(0, 20)},
      {"prefix only", "sbx1:"},
      {"not base64", "sbx1:@@@@"},
      {"too long", "sbx1:" + std::string(platform::SecretBox::kMaxProtectedChars, 'A')},
      {"no prefix", sealed.substr(5)},
  };
  for (const auto& c : cases) EXPECT_FALSE(box_.open(c.text).has_value()) << c.name;
  // An empty text seals and opens as an empty string, which stays distinct from the missing value
  // that a failed open returns.
  EXPECT_EQ(box_.open(box_.seal("")), std::optional<std::string>(""));
}

}  // namespace
}  // namespace rv
