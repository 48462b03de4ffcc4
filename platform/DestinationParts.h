// What the POSIX and the Windows destination share beyond the public interface: the
// results they return. Included by platform/Destination*.cpp only.
#pragma once

#include <string>

#include "platform/Destination.h"

namespace vl::destination {

// A result without a file: Argument names the entry or the path, Errno the system's cause.
TDestinationResult Result(TDestinationStatus Status, std::string Argument, int Errno);
// The result of a file just created at Path (Leaf in Folder), open as Handle.
TDestinationResult Opened(const TSharedFolder& Folder, const std::string& Leaf,
                          const std::string& Path, TNativeHandle Handle);

}  // namespace vl::destination
