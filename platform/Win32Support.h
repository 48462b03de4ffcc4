// What the Windows implementations of the platform services share: text and path
// conversion for the wide-character calls, times, and the handle operations that every
// place which replaces or removes files needs. Only platform/*Win32.cpp include it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// DeleteFile is the platform's own (platform/FileSystem.h), not the macro for DeleteFileW.
#undef DeleteFile

#include <cstdint>
#include <string>
#include <string_view>

namespace vl::win32 {

// UTF-8 to UTF-16 and back, through platform/CodePage.
std::wstring Wide(std::string_view Utf8);
std::string Narrow(std::wstring_view Text);

// A UTF-8 path as the wide-character calls take it: made full (relative to the current
// folder), with "\" separators, and in the \\?\ form when it is longer than the classic
// limit, so that long paths work whatever the system's long-path setting is. A path
// already in the \\?\ form is taken as it stands.
std::wstring SystemPath(const std::string& Path);
// Joins a folder's system path and one name below it.
std::wstring Join(const std::wstring& Folder, std::string_view Name);

// The MS-DOS date-time (local time, with the time zone's daylight saving rule for that
// date, as the system converts it) and a file time (UTC). DosToFileTime is false for a date-time
// that names no moment; FileTimeToDos gives -1 outside the MS-DOS range.
bool DosToFileTime(std::int32_t DosDateTime, FILETIME& Time);
std::int32_t FileTimeToDos(const FILETIME& Time);

// The attributes and reparse tag of what Handle is open on; false when they cannot be had.
bool AttributesOf(HANDLE Handle, DWORD& Attributes, DWORD& ReparseTag);
// True for a reparse point that names another place: a symbolic link, a junction or a
// mount point. Following it would lead somewhere else.
bool IsLink(DWORD Attributes, DWORD ReparseTag);

// True when the listing of Path's folder shows Path's last component as a link. Some
// systems report a link only there and not through a handle opened on it, so both are
// asked. What Path names must be held open without FILE_SHARE_DELETE meanwhile, so that
// the name still stands for what the handle holds.
bool ListedAsLink(const std::wstring& Path);

// Opens what stands at Path itself, never through a link, with Access; 0 or the error.
// Share: every other opener may read and write, and delete only with ShareDelete.
HANDLE OpenNoFollow(const std::wstring& Path, DWORD Access, bool ShareDelete, DWORD& Error);
// Removes what Handle is open on (opened with DELETE and FILE_WRITE_ATTRIBUTES access,
// without following links): a link goes itself, a read-only file loses the attribute
// first, as Windows refuses to delete it otherwise. False with GetLastError() set when
// the system refuses; the read-only attribute is then given back.
bool DeleteOpenFile(HANDLE Handle);

}  // namespace vl::win32
