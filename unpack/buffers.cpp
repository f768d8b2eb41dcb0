/*
 * Defines three zero-initialized global buffers with static storage, off the stack.
 */
#include "unpack/unpack.h"

std::array<WideChar, EntryNameCapacity> EntryName{};
PathBuffer EntryPath{};
std::array<std::uint8_t, ChunkSize> ChunkBuffer{};
