// The requests by which a session ends a program (SIGTERM, SIGINT and SIGHUP on POSIX
// systems), turned into something a window's event loop can wait on: a handle that becomes
// readable once a request has come. A signal handler can reach no object, so the handler
// only writes a byte to a pipe; the window reads it on its own thread.
//
// On Windows a program with a window learns of the session's end from its window messages
// (WM_QUERYENDSESSION, WM_CLOSE); there is nothing to catch here, and Handle() is none.
#pragma once

#include "platform/FileHandle.h"

namespace vl {

class TEndRequests {
 public:
  // Catches the requests while the object lives; their default actions come back after.
  TEndRequests();
  ~TEndRequests();
  TEndRequests(const TEndRequests&) = delete;
  TEndRequests& operator=(const TEndRequests&) = delete;

  // Readable once a request has come; NoHandle() when none can be caught (the defaults
  // then stay).
  TNativeHandle Handle() const { return FRead.Get(); }
  // Takes what the requests wrote, so that the handle waits for the next one.
  void Drain();

 private:
  TFileHandle FRead, FWrite;  // a pipe the handler writes a byte to
};

}  // namespace vl
