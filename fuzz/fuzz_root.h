// A private host root for a fuzz target: the directories the library
// reads below it, an empty command search path (so that no host command
// runs), and a way to write one of its fixed files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nasalert::fuzz {

// Makes the root once per process and points the library at it.
const std::string &fuzz_root();

// Replaces the file at a fixed path below the root with `size` bytes.
void write_fixed(const char *fixed_path, const uint8_t *data, std::size_t size);

} // namespace nasalert::fuzz
