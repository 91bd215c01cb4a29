// fuzzcommon: what the fuzz targets share: reading a fuzzed input as a row
// of files, the walk over every message of an open base with its bounds, and
// the end of the run when a bound or a rule is broken. Used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "memfiles.h"
#include "twGex.h"

// Reads a fuzzed input from the front. Every read past the end gives zeros
// or an empty piece, so any input is a valid layout.
class TFuzzInput {
 public:
  TFuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool AtEnd() const { return pos_ >= size_; }
  size_t Remaining() const { return size_ - pos_; }
  uint8_t Byte();
  uint32_t U32();
  // count bytes (fewer at the end).
  std::string Bytes(size_t count);
  // A file: a 32-bit length (0xFFFFFFFF: no file) and that many bytes; at
  // the end of the input there is no file either.
  std::optional<std::string> File();
  std::string Rest();

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The writer's side of TFuzzInput, for building seeds.
void AppendU32(std::string& out, uint32_t value);
void AppendFile(std::string& out, const std::optional<std::string>& file);

// Ends the run with a message: a fuzz target's way to report a broken rule.
[[noreturn]] void FuzzFail(const char* what, long long a = 0, long long b = 0);

// The largest single allocation made since StartAllocationWatch, where the
// build's sanitizer reports allocations (0 in other builds).
void StartAllocationWatch();
size_t LargestAllocation();

// What a walk saw.
struct TWalkResult {
  int32_t Messages = 0;  // messages visited going up
  int64_t TextBytes = 0;
};

// Walks an open base up from its first message and down from its highest,
// reading every header field, the text line by line, the kludges and the
// addresses of each message, its header alone, and the last-read mark.
// Fails the run when the walk visits more than maxMessages messages, when a
// step does not move in its direction, or when a text is larger than
// maxTextBytes.
TWalkResult WalkBase(TMessageBase& base, int64_t maxMessages, int64_t maxTextBytes);

// Runs the scanner's check of one area (CheckArea) and then a walk of the
// same base through the opener, checking that the two agree and that the
// set of files is unchanged. id is the base identifier, type and path the
// area's.
void CheckAndWalk(TMemFileSet& files, const std::string& areaPath, uint8_t baseType, const TStr255& id,
                  int64_t maxMessages, int64_t maxTextBytes);

// The library's writer on the same (broken) base: a new message, a kill, a
// changed header and a last-read mark, then a fresh walk. Whatever the base
// held, each step ends, and the walk stays within what the files now hold.
void WriteAndWalk(TMemFileSet& files, const TStr255& id);
