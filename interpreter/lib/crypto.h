#pragma once
// Encrypt and Decrypt: libsodium's secretbox (XSalsa20-Poly1305) under a key
// of 32 random bytes kept in a private file of the user. The text form is
// "QNENC1:" + base64(nonce, box), safe for ini and registry values.
//
// This keeps data from anyone who cannot read the key file; it does not keep
// it from the same user or from root, and it is not a password scheme.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qlib {

struct SecretKey {
  std::array<unsigned char, 32> bytes{};
  SecretKey() = default;
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey();  // wipes the bytes
};

// "QNENC1:..." with a fresh random nonce.
std::string SealText(std::string_view plain, const SecretKey& key);
// The plain text, or nothing when the text is damaged or sealed under another key.
std::optional<std::string> OpenText(std::string_view sealed, const SecretKey& key);

// QN_SECRET_KEY_FILE, else $XDG_CONFIG_HOME/quarn/secret.key, else
// ~/.config/quarn/secret.key. Raises erException naming `routine` when there
// is no home folder to put it in.
std::string SecretKeyPath(const char* routine);

// Reads the key file. It must be a regular file of 32 bytes owned by the user
// and private to them. When it is missing and `create` is set, a new key is
// made in a temporary file and linked into place, so that two first runs at
// once agree on one key and a key is never overwritten. Failures raise
// erException naming `routine` and the file.
SecretKey LoadSecretKey(const std::string& path, bool create, const char* routine);

}  // namespace qlib
