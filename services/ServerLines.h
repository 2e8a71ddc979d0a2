#pragma once
// The lines that open and close the host's run in the daily log, the same in
// the windowed program and the headless host, so that an operator finds one
// start and one stop line in either program's log:
//   "Server Startup Quillon<version tag>" then " ** STANDARD PRODUCT **",
//   written once the program has started up (before its services start);
//   "Server Shutdown . . .", written at every end of the program once the
//   start-up line may have been written, a failed start's included.
//
// Threads: any thread; through LogLine on the given writer.

class CLogWriter;

void LogServerStartup(CLogWriter* log);
void LogServerShutdown(CLogWriter* log);
