#pragma once
// The daily log: LogLine stamps a line with the local time and queues it; one
// writer thread appends the queued lines to the day's file in batches, so that
// no caller ever waits for the disk.
//
// Threads: LogLine, GetLogWriter (after the first call) and CLogQueue's
// methods are thread-safe. Only the writer thread touches the file.
// Lifetime: GetLogWriter's writer lives until process exit. LogLine returns
// false (and drops the line) once the writer is stopping or has stopped.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"

class CLogWriter;

// The process-wide writer; the first call creates it and starts its thread.
CLogWriter* GetLogWriter();

// Queues one formatted line. The format is a literal; text from a lane or a
// file only ever travels as an argument.
bool LogLine(CLogWriter* writer, const char* format, ...) __attribute__((format(printf, 2, 3)));
