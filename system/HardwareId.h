#pragma once
// A stable identifier of the machine: selected WMI properties of the base
// board, operating system, BIOS and processor, concatenated and hashed
// with MD5.
#include <oaidl.h>

#include <string>

class THardwareId {
public:
  // Collects at once; raises EEngineError when WMI cannot answer.
  THardwareId(bool baseBoard, bool processor, bool bios, bool operatingSystem);
  // The MD5 digest of the collected text, 32 lower-case hexadecimal digits.
  std::wstring GetHash() const;
  const std::string& CollectedText() const { return text_; }

private:
  void Collect();
  unsigned baseBoard_, operatingSystem_, bios_, processor_; // property masks
  std::string text_; // system code page
};

// A property value's contribution to the collected text.
std::wstring HardwareValueText(const VARIANT& value);
// MD5 of bytes as 32 lower-case hexadecimal digits; every byte above 127
// counts as "?". Empty when the system's hashing is not available.
std::wstring Md5HexOfAscii(const std::string& bytes);
