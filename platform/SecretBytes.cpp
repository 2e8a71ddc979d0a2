#include "platform/SecretBytes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

void Wipe(uint8_t* data, size_t size) {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace

CSecretBytes::CSecretBytes(size_t size) : bytes_(size != 0 ? new uint8_t[size]() : nullptr), size_(size) {}

CSecretBytes::CSecretBytes(const uint8_t* data, size_t size) : CSecretBytes(data != nullptr ? size : 0) {
  if (size_ != 0) std::memcpy(bytes_.get(), data, size_);
}

CSecretBytes::CSecretBytes(std::string_view text)
    : CSecretBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()) {}

CSecretBytes::~CSecretBytes() { Clear(); }

CSecretBytes::CSecretBytes(const CSecretBytes& other) : CSecretBytes(other.data(), other.size()) {}

CSecretBytes& CSecretBytes::operator=(const CSecretBytes& other) {
  if (this != &other) *this = CSecretBytes(other);
  return *this;
}

CSecretBytes::CSecretBytes(CSecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(other.size_) {
  other.size_ = 0;
}

CSecretBytes& CSecretBytes::operator=(CSecretBytes&& other) noexcept {
  if (this != &other) {
    Clear();
    bytes_ = std::move(other.bytes_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

CSecretBytes CSecretBytes::TakeFrom(std::string& text) {
  CSecretBytes taken(text);
  text.resize(text.capacity());
  Wipe(reinterpret_cast<uint8_t*>(text.data()), text.size());
  text.clear();
  return taken;
}

std::string_view CSecretBytes::View() const {
  return std::string_view(reinterpret_cast<const char*>(bytes_.get()), size_);
}

void CSecretBytes::Resize(size_t size) {
  if (size == size_) return;
  CSecretBytes resized(size);
  if (size_ != 0 && size != 0) std::memcpy(resized.data(), bytes_.get(), std::min(size, size_));
  *this = std::move(resized);
}

void CSecretBytes::Clear() {
  Wipe(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

bool CSecretBytes::operator==(const CSecretBytes& other) const {
  if (size_ != other.size_) return false;
  return size_ == 0 || CRYPTO_memcmp(bytes_.get(), other.bytes_.get(), size_) == 0;
}

}  // namespace platform
