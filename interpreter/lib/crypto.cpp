// Encrypt and Decrypt with libsodium, and the per-user key file.
#include "interpreter/lib/replacefile.h"
#include "interpreter/lib/crypto.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "interpreter/host.h"

namespace qlib {

namespace {

using qvm::ErrorKind;
using qvm::Raise;

// SealText writes this marker and OpenText refuses any text that does not begin with it, before
// decoding anything.
constexpr std::string_view kPrefix = "QNENC1:";
// One wording serves damaged text and a wrong key, since secretbox cannot tell them apart;
// LoadSecretKey adds a suffix for a missing key file.
constexpr const char* kDamaged = "Decrypt: data is damaged or was made with another key";

void InitSodium() {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure and
  // repeated calls do no harm.
  if (sodium_init() < 0) Raise(ErrorKind::erCouldNotCallProc, "libsodium cannot start (no random source)");
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

[[noreturn]] void RaiseFile(const char* routine, const std::string& what, const std::string& path, int error = 0) {
  std::string text = std::string(routine) + ": " + what + " " + Quoted(path);
  if (error) text += std::string(": ") + std::strerror(error);
  Raise(ErrorKind::erException, text);
}

// mkdir -p with mode 0700 for the folders it makes.
void MakePrivateFolders(const std::string& folder, const char* routine) {
  // Starting at 1 skips the leading '/', and running up to the full size also makes the last part:
  // "/home/u/.config" gives "/home", "/home/u", then "/home/u/.config".
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) RaiseFile(routine, "cannot make the folder", part, errno);
  }
}

bool ReadAll(int fd, unsigned char* out, size_t size) {
  // read may hand over fewer bytes than asked, so the loop goes on until `size` is used up; an end
  // of file before that counts as failure.
  while (size > 0) {
    const ssize_t n = read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A new key, made durable and then linked into place, never replacing a key:
// when another run got there first, its key is used.
void CreateKeyFile(const std::string& path, const char* routine) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  if (slash != std::string::npos && slash > 0) MakePrivateFolders(folder, routine);
  SecretKey key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  qlib::ReplaceOptions how;
  how.newMode = 0600;
  how.applyUmask = false;
  how.refuseExisting = true;
  const qlib::FsResult r = qlib::ReplaceFileContents(
      path, std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()), how);
  // EEXIST means another run's key is in place: the key made here is dropped, and LoadSecretKey
  // opens the path again to read the winner.
  if (!r && r.error != EEXIST) RaiseFile(routine, "cannot create the key file", path, r.error);
}

}  // namespace

// Each copy of a key wipes its own bytes; sodium_memzero is used because a plain memset on a dying
// object may be optimised away.
SecretKey::~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }

std::string SealText(std::string_view plain, const SecretKey& key) {
  InitSodium();
  // Layout: 24 bytes of nonce, 16 of authentication tag, then as many cipher bytes as there is
  // text, so an empty text gives 40 bytes.
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = box.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, key.bytes.data());
  // The encoded length counts the closing NUL, which the resize below cuts off: 40 bytes need 57,
  // of which 56 are text.
  std::string text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return std::string(kPrefix) + text;
}

std::optional<std::string> OpenText(std::string_view sealed, const SecretKey& key) {
  InitSodium();
  if (sealed.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const std::string_view text = sealed.substr(kPrefix.size());
  // An upper bound, as four characters decode to at most three bytes: 56 characters reserve 45
  // bytes for a box of 40.
  std::vector<unsigned char> box(text.size() / 4 * 3 + 3);
  size_t boxSize = 0;
  const char* end = nullptr;
  // Because `end` is passed, the decoder leaves it to the caller to notice unread characters,
  // hence the comparison. The size test keeps the two subtractions below from wrapping.
  if (sodium_base642bin(box.data(), box.size(), text.data(), text.size(), nullptr, &boxSize, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || boxSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::nullopt;
  const unsigned char* nonce = box.data();
  const size_t cipherSize = boxSize - crypto_secretbox_NONCEBYTES;
  std::string plain(cipherSize - crypto_secretbox_MACBYTES, '\0');
  // The tag is checked before anything is decrypted, so one changed byte or another key yields
  // nothing at all.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 box.data() + crypto_secretbox_NONCEBYTES, cipherSize, nonce, key.bytes.data()) != 0)
    return std::nullopt;
  return plain;
}

std::string SecretKeyPath(const char* routine) {
  if (const char* file = std::getenv("QN_SECRET_KEY_FILE"); file && *file) return file;
  // A relative XDG_CONFIG_HOME is passed over; with it the key's place would depend on the current
  // folder.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    return std::string(config) + "/quarn/secret.key";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = getpwuid(geteuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || !*home)
    Raise(ErrorKind::erException, std::string(routine) + ": there is no home folder for the key file");
  return std::string(home) + "/.config/quarn/secret.key";
}

SecretKey LoadSecretKey(const std::string& path, bool create, const char* routine) {
  InitSodium();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a missing file leads to a new key. One that exists but cannot be opened is reported
  // below, not replaced.
  if (fd < 0 && errno == ENOENT && create) {
    CreateKeyFile(path, routine);
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    // Decrypt does not create: a fresh key could not open text sealed earlier.
    if (errno == ENOENT && !create)
      Raise(ErrorKind::erException, std::string(kDamaged) + " (there is no key file " + Quoted(path) + ")");
    RaiseFile(routine, "cannot read the key file", path, errno);
  }
  struct stat st {};
  SecretKey key;
  // The checks use the open descriptor, so they concern the very file being read even if the path
  // is switched meanwhile.
  const bool stated = fstat(fd, &st) == 0;
  const bool read =
      stated && S_ISREG(st.st_mode) && st.st_size == 32 && ReadAll(fd, key.bytes.data(), key.bytes.size());
  // Closed ahead of both raises, so neither leaves the descriptor open.
  close(fd);
  // Tested before `read`, so a file with wrong permissions and a wrong length gets the permission
  // message. Mode 0640 fails, as 0640 & 077 is 040.
  if (stated && (st.st_uid != geteuid() || (st.st_mode & 077) != 0))
    Raise(ErrorKind::erException, std::string(routine) + ": the key file " + Quoted(path) +
                                      " is open to other users; it must be yours with mode 600");
  if (!read)
    Raise(ErrorKind::erException,
          std::string(routine) + ": the key file " + Quoted(path) + " is damaged; it must hold 32 bytes");
  return key;
}

}  // namespace qlib

namespace qvm {

namespace {

void Encrypt(HostCall& c) {
  const qlib::SecretKey key = qlib::LoadSecretKey(qlib::SecretKeyPath("Encrypt"), true, "Encrypt");
  c.ReturnStr(qlib::SealText(c.Str(0), key));
}

void Decrypt(HostCall& c) {
  const qlib::SecretKey key = qlib::LoadSecretKey(qlib::SecretKeyPath("Decrypt"), false, "Decrypt");
  const std::optional<std::string> plain = qlib::OpenText(c.Str(0), key);
  // No value is not the same as an empty one: a sealed '' opens to an empty string, which is
  // returned.
  if (!plain) Raise(ErrorKind::erException, qlib::kDamaged);
  c.ReturnStr(*plain);
}

const HostRoutine kRoutines[] = {
    {"ENCRYPT", Encrypt},
    {"DECRYPT", Decrypt},
};

}  // namespace

void RegisterCrypto(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qvm
