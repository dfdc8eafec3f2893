#pragma once
// What commands remember from one line to the next; the run keeps it.
#include <cstdint>

#include "system/FileCompression.h"

struct TCommandMemory {
  // "Arithmetic"'s pseudo-random generator, set by its codes 13 and 14.
  uint32_t GeneratorMultiplier = 0;
  uint32_t GeneratorIncrement = 0;
  int32_t GeneratorState = 0;
  // The level of the last "Set File Compression" that named one: a line that
  // names none repeats it.
  int LastCompressionLevel = kCompressionNone;
};

TCommandMemory& CommandMemory();
