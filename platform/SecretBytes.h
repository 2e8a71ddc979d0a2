#pragma once
// CSecretBytes: the one buffer type for key material and other secret bytes
// (keys, key texts, decrypted key blobs, the key container's text). Its
// bytes are overwritten with zeros, in a way the compiler keeps, whenever
// the buffer lets go of them: on destruction, on assignment, on Resize and
// Clear, and in the source of a move. A copy is a value of its own, so a
// record that holds a key can be copied to another thread and each copy
// cleanses itself.
//
// Comparison takes the same time for any two buffers of one size (it never
// stops at the first differing byte).
//
// Threads: an object is used by one thread at a time; copies are independent.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class CSecretBytes {
 public:
  CSecretBytes() = default;
  // `size` zero bytes.
  explicit CSecretBytes(size_t size);
  // A copy of size bytes at data (data may be null when size is 0).
  CSecretBytes(const uint8_t* data, size_t size);
  // A copy of text's bytes.
  explicit CSecretBytes(std::string_view text);
  ~CSecretBytes();
  CSecretBytes(const CSecretBytes& other);
  CSecretBytes& operator=(const CSecretBytes& other);
  CSecretBytes(CSecretBytes&& other) noexcept;
  CSecretBytes& operator=(CSecretBytes&& other) noexcept;

  // Moves text's bytes into a new buffer and cleanses text (its whole
  // capacity), which is left empty. For secret bytes that arrive in a
  // std::string from an interface of strings.
  static CSecretBytes TakeFrom(std::string& text);

  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  uint8_t operator[](size_t i) const { return bytes_[i]; }
  // The bytes as characters, valid while the buffer is unchanged.
  std::string_view View() const;

  // Keeps the first min(size, size()) bytes; new bytes are zero.
  void Resize(size_t size);
  void Clear();

  // Equal sizes and bytes; see above for the timing.
  bool operator==(const CSecretBytes& other) const;

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

}  // namespace platform
