#include "launcher/buffers.h"

PathBuffer TargetDirectory{};
PathBuffer LaunchTarget{};
std::array<WideChar, EntryNameCapacity> EntryName{};
PathBuffer EntryPath{};
std::array<std::uint8_t, ChunkSize> ChunkBuffer{};
std::array<WideChar, CommandLineCapacity> ChildCommandLine{};
PathBuffer ModulePath{};
std::array<WideChar, LauncherPathCapacity> LauncherPath{};
std::array<WideChar, LauncherPathCapacity> LauncherDirectory{};
