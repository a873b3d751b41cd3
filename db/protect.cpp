#include "db/protect.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/folder_files.h"

namespace kestrova {
namespace {

void ensureSodium() {
  static const int ready = sodium_init();  // 0 first time, 1 when already done, -1 on failure
  if (ready < 0) std::abort();
}

std::string errnoText(int err) { return std::strerror(err); }

Error keyError(long number, const std::filesystem::path& file, const std::string& why) {
  return makeError(number, "Key file " + file.string() + ": " + why);
}

}  // namespace

Result<SecretKey> SecretKey::load(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT)
      return keyError(kErrKeyMissing, file,
                      "missing; the password columns cannot be read or written without the key file that was "
                      "made with the database");
    return keyError(kErrKeyMissing, file, "cannot be opened: " + errnoText(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return keyError(kErrKeyInvalid, file, "cannot be examined: " + errnoText(err));
  }
  if ((st.st_mode & 077) != 0) {
    ::close(fd);
    return keyError(kErrKeyInvalid, file, "is readable by others; it must have mode 0600");
  }
  if (st.st_size != static_cast<off_t>(kSize)) {
    ::close(fd);
    return keyError(kErrKeyInvalid, file, "must hold exactly 32 bytes");
  }
  SecretKey key;
  std::size_t got = 0;
  while (got < kSize) {
    const ssize_t n = ::read(fd, key.bytes_.data() + got, kSize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return keyError(kErrKeyInvalid, file, "cannot be read");
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return key;
}

Result<SecretKey> SecretKey::create(const std::filesystem::path& file) {
  ensureSodium();
  // The program folder's owner's, made by root too: the service's account reads it.
  auto made = createInFolder(file.string(), O_WRONLY | O_CLOEXEC, 0600);
  if (!made) return keyError(kErrKeyInvalid, file, "cannot be created: " + made.error().description);
  const int fd = made->release();
  ::fchmod(fd, 0600);  // independent of the umask
  SecretKey key;
  randombytes_buf(key.bytes_.data(), kSize);
  std::size_t done = 0;
  while (done < kSize) {
    const ssize_t n = ::write(fd, key.bytes_.data() + done, kSize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(file.c_str());
      return keyError(kErrKeyInvalid, file, "cannot be written: " + errnoText(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(file.c_str());
    return keyError(kErrKeyInvalid, file, "cannot be written");
  }
  return key;
}

bool isProtectedValue(std::string_view stored) { return stored.starts_with(kProtectedMarker); }

std::string protectValue(const SecretKey& key, std::string_view clear) {
  ensureSodium();
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
  unsigned char* nonce = box.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(clear.data()),
                        clear.size(), nonce, key.bytes().data());
  const std::size_t b64len = sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string b64(b64len, '\0');
  sodium_bin2base64(b64.data(), b64len, box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
  b64.resize(std::strlen(b64.c_str()));
  return std::string(kProtectedMarker) + b64;
}

Result<std::string> unprotectValue(const SecretKey& key, std::string_view stored) {
  if (!isProtectedValue(stored)) return std::string(stored);
  ensureSodium();
  const std::string_view b64 = stored.substr(kProtectedMarker.size());
  std::vector<unsigned char> box(b64.size());
  std::size_t len = 0;
  if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return makeError(kErrProtectedValue, "A protected password value is damaged.");
  const std::size_t clearLen = len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
  std::string clear(clearLen, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()), box.data() + crypto_secretbox_NONCEBYTES,
                                 len - crypto_secretbox_NONCEBYTES, box.data(), key.bytes().data()) != 0)
    return makeError(kErrProtectedValue,
                     "A protected password value cannot be opened with this installation's key file "
                     "(Kestrova.key differs from the one the value was stored with).");
  return clear;
}

std::string randomToken(std::size_t chars) {
  ensureSodium();
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string out;
  out.reserve(chars);
  for (std::size_t i = 0; i < chars; ++i)
    out += kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kAlphabet.size()))];
  return out;
}

}  // namespace kestrova
