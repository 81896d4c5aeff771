// Encrypt and Decrypt: round trips, damaged text and foreign keys, and the
// rules of the per-user key file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "interpreter/errors.h"
#include "interpreter/lib/crypto.h"
#include "qn_run.h"

namespace {

namespace fs = std::filesystem;

class KeyFolder : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_.path / name).string(); }

  qntest::TempDir dir_;
};

std::string RaisedText(const std::string& path, bool create) {
  try {
    qlib::LoadSecretKey(path, create, "Encrypt");
  } catch (const qvm::ScriptError& e) {
    return e.kind == qvm::ErrorKind::erException ? e.param : "wrong kind";
  }
  return "no error";
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(KeyFolder, RoundTripsUnderOneKey) {
  const std::string keyFile = Path("config/quarn/secret.key");
  const qlib::SecretKey key = qlib::LoadSecretKey(keyFile, true, "Encrypt");
  EXPECT_EQ(Mode(keyFile), 0600u);
  EXPECT_EQ(Mode(Path("config/quarn")), 0700u);
  EXPECT_EQ(Mode(Path("config")), 0700u);
  const std::string texts[] = {"", "password", std::string("a\0b\xFF\r\n", 6), "Пароль", std::string(10000, 'x')};
  for (const std::string& text : texts) {
    const std::string sealed = qlib::SealText(text, key);
    EXPECT_EQ(sealed.rfind("QNENC1:", 0), 0u);
    for (char c : sealed) EXPECT_TRUE(c > ' ' && c < 127) << sealed;
    EXPECT_EQ(qlib::OpenText(sealed, key), text);
    EXPECT_NE(qlib::SealText(text, key), sealed) << "the nonce is random";
  }
  // The key is read back, not made again.
  const qlib::SecretKey again = qlib::LoadSecretKey(keyFile, true, "Encrypt");
  EXPECT_EQ(qlib::OpenText(qlib::SealText("same", key), again), "same");
}

TEST_F(KeyFolder, DamagedTextAndOtherKeysOpenNothing) {
  const qlib::SecretKey key = qlib::LoadSecretKey(Path("a.key"), true, "Encrypt");
  const qlib::SecretKey other = qlib::LoadSecretKey(Path("b.key"), true, "Encrypt");
  const std::string sealed = qlib::SealText("secret text", key);
  std::string flipped = sealed;
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  const std::string damaged[] = {
      flipped,
      sealed.substr(0, sealed.size() - 4),
      sealed.substr(7),  // no prefix
      "QNENC2:" + sealed.substr(7),
      sealed + "AAAA",
      sealed + " ",
      "QNENC1:",
      "QNENC1:AAAA",
      "QNENC1:!!!!",
      "plain text",
  };
  for (const std::string& d : damaged) EXPECT_EQ(qlib::OpenText(d, key), std::nullopt) << d;
  EXPECT_EQ(qlib::OpenText(sealed, other), std::nullopt);
}

TEST_F(KeyFolder, KeyFileRules) {
  const std::string keyFile = Path("secret.key");
  EXPECT_EQ(RaisedText(keyFile, false),
            "Decrypt: data is damaged or was made with another key (there is no key file '" + keyFile + "')");
  EXPECT_FALSE(fs::exists(keyFile)) << "Decrypt makes no key";

  qlib::LoadSecretKey(keyFile, true, "Encrypt");
  std::ifstream in(keyFile, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(before.size(), 32u);

  chmod(keyFile.c_str(), 0640);
  EXPECT_EQ(RaisedText(keyFile, true),
            "Encrypt: the key file '" + keyFile + "' is open to other users; it must be yours with mode 600");
  chmod(keyFile.c_str(), 0600);
  EXPECT_EQ(RaisedText(keyFile, true), "no error");

  std::ofstream(Path("short.key"), std::ios::binary) << "short";
  chmod(Path("short.key").c_str(), 0600);
  EXPECT_EQ(RaisedText(Path("short.key"), true),
            "Encrypt: the key file '" + Path("short.key") + "' is damaged; it must hold 32 bytes");
  fs::create_directories(Path("folder.key"));
  chmod(Path("folder.key").c_str(), 0700);
  EXPECT_NE(RaisedText(Path("folder.key"), true), "no error");

  std::ifstream again(keyFile, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, before) << "a key is never rewritten";
}

TEST_F(KeyFolder, FirstRunsAtOnceAgreeOnOneKey) {
  const std::string keyFile = Path("race/secret.key");
  constexpr int kRuns = 8;
  std::string sealed[kRuns];
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i)
    runs.emplace_back([&, i] { sealed[i] = qlib::SealText("x", qlib::LoadSecretKey(keyFile, true, "Encrypt")); });
  for (std::thread& t : runs) t.join();
  const qlib::SecretKey key = qlib::LoadSecretKey(keyFile, false, "Decrypt");
  for (const std::string& s : sealed) EXPECT_EQ(qlib::OpenText(s, key), "x");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Path("race"))) ++files;
  EXPECT_EQ(files, 1u) << "no temporary key files are left";
}

TEST_F(KeyFolder, KeyPathFromTheEnvironment) {
  const char* saved[] = {"QN_SECRET_KEY_FILE", "XDG_CONFIG_HOME", "HOME"};
  std::vector<std::pair<std::string, std::optional<std::string>>> old;
  for (const char* name : saved) {
    const char* v = std::getenv(name);
    old.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  setenv("HOME", "/home/someone", 1);
  unsetenv("QN_SECRET_KEY_FILE");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(qlib::SecretKeyPath("Encrypt"), "/home/someone/.config/quarn/secret.key");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(qlib::SecretKeyPath("Encrypt"), "/cfg/quarn/secret.key");
  setenv("QN_SECRET_KEY_FILE", "/keys/k", 1);
  EXPECT_EQ(qlib::SecretKeyPath("Encrypt"), "/keys/k");
  for (const auto& [name, value] : old) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

TEST_F(KeyFolder, ScriptsEncryptAndDecryptUnderTheirHome) {
  // The key is made in the folder XDG_CONFIG_HOME names; damaged text is a
  // clear error the script can catch. The 12th character always changes:
  // to 'B' where it was 'A', else to 'A'.
  const std::map<std::string, std::string> env = {
      {"HOME", Path("home")}, {"XDG_CONFIG_HOME", Path("config")}, {"QN_SECRET_KEY_FILE", ""}};
  const qntest::QnResult r = qntest::RunScript(
      "var s: string;\nbegin\n  s := Encrypt('пароль');\n  WriteLn(Copy(s, 1, 7));\n"
      "  WriteLn(Decrypt(s));\n"
      "  if StrGet(s, 12) = 'A' then StrSet('B', 12, s) else StrSet('A', 12, s);\n"
      "  try WriteLn(Decrypt(s)) except WriteLn(ExceptionToString(ExceptionType, ExceptionParam)) "
      "end;\n"
      "end.",
      {}, "", env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "QNENC1:\nпароль\nDecrypt: data is damaged or was made with another key\n");
  EXPECT_EQ(Mode(Path("config/quarn/secret.key")), 0600u);

  // QN_SECRET_KEY_FILE names the key; text made under one key does not open
  // under another.
  const qntest::QnResult made =
      qntest::RunScript("begin WriteLn(Encrypt('x')) end.", {}, "", {{"QN_SECRET_KEY_FILE", Path("one.key")}});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string sealed = made.out.substr(0, made.out.size() - 1);
  const qntest::QnResult same = qntest::RunScript("begin WriteLn(Decrypt('" + sealed + "')) end.", {}, "",
                                                  {{"QN_SECRET_KEY_FILE", Path("one.key")}});
  EXPECT_EQ(same.out, "x\n") << same.err;
  const qntest::QnResult other = qntest::RunScript("begin WriteLn(Decrypt('" + sealed + "')) end.", {}, "",
                                                   {{"QN_SECRET_KEY_FILE", Path("two.key")}});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("there is no key file"), std::string::npos) << other.err;
  qntest::RunScript("begin Encrypt('make the second key') end.", {}, "", {{"QN_SECRET_KEY_FILE", Path("two.key")}});
  const qntest::QnResult foreign = qntest::RunScript("begin WriteLn(Decrypt('" + sealed + "')) end.", {}, "",
                                                     {{"QN_SECRET_KEY_FILE", Path("two.key")}});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_NE(foreign.err.find("run-time error: Decrypt: data is damaged or was made with another key (erException)"),
            std::string::npos)
      << foreign.err;
  const qntest::QnResult none = qntest::RunScript("begin WriteLn(Decrypt('QNENC1:AAAA')) end.", {}, "",
                                                  {{"QN_SECRET_KEY_FILE", Path("none.key")}});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("Decrypt: data is damaged or was made with another key (there is no key "
                          "file '" +
                          Path("none.key") + "') (erException)"),
            std::string::npos)
      << none.err;
}

}  // namespace
