// Protection of the password columns: libsodium secretbox under the installation's key file
// Kestrova.key (32 random bytes, mode 0600). A protected value is "$KSB1$" + base64(nonce | box); a value
// without the marker is a clear value of an older file and reads as it stands.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kestrova {

inline constexpr std::string_view kKeyFileName = "Kestrova.key";
inline constexpr std::string_view kProtectedMarker = "$KSB1$";

// Error numbers of the key handling.
inline constexpr long kErrKeyMissing = 3500;       // no key file where a protected value must be read or written
inline constexpr long kErrKeyInvalid = 3501;       // key file of the wrong size or readable by others
inline constexpr long kErrProtectedValue = 3502;   // a protected value that this key cannot open

class SecretKey {
 public:
  static constexpr std::size_t kSize = 32;

  // Reads the key file; it must hold exactly 32 bytes and be readable by its owner only.
  static Result<SecretKey> load(const std::filesystem::path& file);
  // Makes a new key file (mode 0600) with 32 random bytes; fails when the file exists.
  static Result<SecretKey> create(const std::filesystem::path& file);

  const std::array<unsigned char, kSize>& bytes() const { return bytes_; }

 private:
  std::array<unsigned char, kSize> bytes_{};
};

// True when the stored text carries the marker of a protected value.
bool isProtectedValue(std::string_view stored);
// The stored form of a clear value (a fresh random nonce each time).
std::string protectValue(const SecretKey& key, std::string_view clear);
// The clear value of a stored one; a value without the marker is returned as it stands.
Result<std::string> unprotectValue(const SecretKey& key, std::string_view stored);

// A random text of `chars` letters and digits (generated secrets such as the set community).
std::string randomToken(std::size_t chars);

}  // namespace kestrova
