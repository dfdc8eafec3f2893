/*
 * Supplies a growable, NUL-terminated wide string and a growable array, both taking their memory
 * from the process heap through one allocate and free pair. The text obtains memory only in
 * Reserve: Resize and Append go through it, and the other appends and the copies end in Append. A
 * failed allocation shows as false from Reserve, Resize and Add, while Append then returns the
 * text unchanged. Each object owns its block; a text can be copied or moved, a list cannot.
 */
#pragma once
// Growable UTF-16 text and a small list for the companion programs and DLLs.
// They live on the process heap and throw nothing, so that a companion needs
// no C++ run-time library (which would make it ten times its size).
#include <windows.h>

#include <new>

namespace lite {

// The memory is not cleared, and null comes back when the heap is exhausted.
inline void* Allocate(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1); }
inline void Free(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}

inline size_t Length(const wchar_t* text) { return text ? static_cast<size_t>(lstrlenW(text)) : 0; }

// While data_ is null, both counts are zero. Once it is set, size_ stays below capacity_ so that
// the terminator always has room.
class TText {
public:
  TText() = default;
  TText(const wchar_t* text) { Append(text); }
  TText(const wchar_t* text, size_t length) { Append(text, length); }
  TText(const TText& other) { Append(other); }
  TText(TText&& other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  TText& operator=(const TText& other) {
    if (this != &other) {
      Clear();
      Append(other);
    }
    return *this;
  }
  TText& operator=(TText&& other) noexcept {
    if (this != &other) {
      Free(data_);
      data_ = other.data_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.data_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  ~TText() { Free(data_); }

  const wchar_t* c_str() const { return data_ ? data_ : L""; }
  // Null until something has been allocated, so call Resize or Reserve before handing it to an
  // API.
  wchar_t* Data() { return data_; }
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  // False when the heap is exhausted; the text is then left as it was.
  bool Reserve(size_t chars) {
    // Strictly less, because capacity_ counts the terminator too: a capacity of 64 holds 63
    // characters, and asking for 64 grows it to 128.
    if (chars < capacity_) return true;
    size_t grown = capacity_ ? capacity_ * 2 : 64;
    while (grown <= chars) grown *= 2;
    auto* block = static_cast<wchar_t*>(Allocate(grown * sizeof(wchar_t)));
    if (!block) return false;
    if (data_) CopyMemory(block, data_, (size_ + 1) * sizeof(wchar_t));
    else block[0] = L'\0';
    Free(data_);
    data_ = block;
    capacity_ = grown;
    return true;
  }
  // Sets the length; new characters are zero.
  bool Resize(size_t chars) {
    if (!Reserve(chars)) return false;
    for (size_t i = size_; i < chars; ++i) data_[i] = L'\0';
    size_ = chars;
    data_[size_] = L'\0';
    return true;
  }
  // Cuts the text at its first NUL (after an API wrote into Data()).
  void Trim() { size_ = Length(c_str()); }
  void Clear() {
    size_ = 0;
    if (data_) data_[0] = L'\0';
  }
  TText& Append(const wchar_t* text, size_t length) {
    // A zero length returns before the pointer is touched, so null text is accepted here.
    if (!length || !Reserve(size_ + length)) return *this;
    CopyMemory(data_ + size_, text, length * sizeof(wchar_t));
    size_ += length;
    data_[size_] = L'\0';
    return *this;
  }
  TText& Append(const wchar_t* text) { return Append(text, Length(text)); }
  TText& Append(const TText& text) { return Append(text.c_str(), text.Size()); }
  TText& Append(wchar_t c) { return Append(&c, 1); }
  TText& AppendNumber(long long value) {
    wchar_t digits[24];
    wchar_t* at = digits + 23;
    *at = L'\0';
    const bool negative = value < 0;
    // Negating as unsigned also works for the smallest value, whose positive counterpart does not
    // fit in long long. Digits are then written backwards from the buffer's end, and the loop runs
    // once even for 0.
    unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
      *--at = static_cast<wchar_t>(L'0' + rest % 10);
      rest /= 10;
    } while (rest);
    if (negative) *--at = L'-';
    return Append(at);
  }
  wchar_t operator[](size_t i) const { return data_[i]; }
  wchar_t& operator[](size_t i) { return data_[i]; }

private:
  wchar_t* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

inline bool SameText(const wchar_t* a, const wchar_t* b) {
  return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}
inline bool SameText(const TText& a, const TText& b) { return SameText(a.c_str(), b.c_str()); }

// A list of values on the process heap.
template <typename T>
class TList {
public:
  TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;
  ~TList() {
    for (size_t i = 0; i < size_; ++i) items_[i].~T();
    Free(items_);
  }
  bool Add(T value) {
    if (size_ == capacity_) {
      const size_t grown = capacity_ ? capacity_ * 2 : 8;
      auto* block = static_cast<T*>(Allocate(grown * sizeof(T)));
      if (!block) return false;
      // Elements are moved and destroyed one by one, not copied as bytes, because T may own memory
      // as TText does.
      for (size_t i = 0; i < size_; ++i) {
        new (block + i) T(static_cast<T&&>(items_[i]));
        items_[i].~T();
      }
      Free(items_);
      items_ = block;
      capacity_ = grown;
    }
    new (items_ + size_) T(static_cast<T&&>(value));
    ++size_;
    return true;
  }
  size_t Size() const { return size_; }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }

private:
  T* items_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

} // namespace lite
