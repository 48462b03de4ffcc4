// The archiver's user-facing texts: message templates, the native error map, prompts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vl {

inline constexpr std::array<std::string_view, 21> ErrorMessages = {
    "Unknown error",
    "Index out of bounds",
    "Invalid compression mode. Mode must be in [0-9] range",
    "Unexpected nil pointer",
    "Invalid check sum of file",
    "File name is blank. Specify appropriate file name",
    "File \"%s\" not found",
    "Archive is not open",
    "SFXStub property is not specified",
    "Cannot create file \"%s\"",
    "Cannot create directory \"%s\"",
    "Internal error. Update is not started",
    "Cannot open file \"%s\"",
    "Cannot proceed when update is not ended. Preceding EndUpdate call is required.",
    "Cannot delete file \"%s\"",
    "In-memory archive can be created only",
    "File is open in read-only mode",
    "",
    "",
    "",
    "",
};

struct TNativeErrorPair {
  std::int32_t Native;
  std::int32_t Code;
};

// Native error number -> public error code, scanned in this order.
inline constexpr std::array<TNativeErrorPair, 41> NativeErrorMap = {{
    {0, 0},   {1, 1},   {2, 1},   {3, 1},   {4, 1},   {5, 2},   {6, 3},   {7, 1},   {8, 4},
    {9, 5},   {10, 5},  {11, 6},  {12, 6},  {13, 7},  {14, 7},  {15, 6},  {16, 1},  {17, 8},
    {18, 6},  {19, 9},  {20, 10}, {21, 1},  {22, 11}, {23, 9},  {24, 1},  {25, 11}, {26, 13},
    {27, 14}, {28, 15}, {29, 5},  {30, 6},  {31, 6},  {32, 16}, {33, -1}, {34, -1}, {35, -1},
    {36, -1}, {37, -1}, {38, -1}, {39, -1}, {40, -1},
}};

// The native error numbers that the archiver raises, each at its own kind of site. The
// numbers of NativeErrorMap that no operation raises have no name.
enum TZANativeError : std::int32_t {
  neGetItemIndex = 2,         // directory array: GetItem out of range (no name prefix)
  neItemPtrIndex = 3,         // directory array: ItemPtr out of range (no name prefix)
  neCompressionMode = 5,      // CompressionMode above 9 (no name prefix)
  neCheckSum = 8,             // an entry's data failed its size or CRC-32 check
  neOpenNoFileName = 9,       // OpenArchive(): no FileName and not in memory
  neOpenModeNoFileName = 10,  // OpenArchive(Mode): no FileName
  neFileNotFound = 12,        // OpenArchive(Mode): FileName does not exist
  neNotActive = 13,           // an entry operation while no archive is open
  neExtractIndex = 16,        // ExtractItemData: the index is outside the directory
  neCreateFile = 19,          // the destination file cannot be created
  neCreateDirectory = 20,     // the destination folder cannot be created
  neInMemoryCreateOnly = 28,  // OpenArchive(Mode) of a file while InMemory is set
  neInMemoryNoFileName = 29,  // InMemory switched off without a FileName to write to
  // Failures of this archiver's own hardening. Their public code is -1, which has no
  // template in ErrorMessages; their texts follow.
  neOutsideDestination = 33,  // an entry name that would leave the destination folder
  neNameTooLong = 34,         // an entry name longer than the directory holds
  neWriteFailed = 35,         // the destination file refused the entry's data
  neUnsupported = 36,         // an entry's method or encryption has no decoder here
  neZip64Entry = 37,          // an entry's ZIP64 extra field is missing or out of place
  neZip64EndRecord = 38,      // the end record defers to a ZIP64 end record that is not sound
  neBadName = 39,             // an entry name that Windows would store as another name
};
inline constexpr std::string_view MsgOutsideDestination =
    "Entry \"%s\" would be written outside the destination folder";
inline constexpr std::string_view MsgNameTooLong =
    "Entry \"%s\" has a name longer than 256 characters";
inline constexpr std::string_view MsgWriteFailed = "Cannot write file \"%s\"";
inline constexpr std::string_view MsgUnsupported = "Entry \"%s\": %s is not supported";
inline constexpr std::string_view MsgZip64Entry = "Entry \"%s\" has a damaged ZIP64 extra field";
inline constexpr std::string_view MsgZip64EndRecord =
    "The archive's ZIP64 end of central directory record is missing or damaged";
inline constexpr std::string_view MsgBadName = "Entry \"%s\" cannot be written on Windows: %s";

inline constexpr std::string_view PromptOverwrite = "Overwrite file \"%s\" with \"%s\"";
inline constexpr std::string_view PromptPasswordCaption = "Password for \"%s\"";
inline constexpr std::string_view PromptPasswordLabel = "Enter password: ";

}  // namespace vl
