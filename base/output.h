#pragma once
// Serialised console output. Every call is one write of the whole text under the stream's
// lock, so lines from concurrent requests never interleave; no lock is held for longer than
// that one write.
#include <chrono>
#include <string>
#include <string_view>

namespace base {

enum class Stream { Out, Err };

void Write(Stream stream, std::string_view text);

// "YYYY/MM/DD HH:MM:SS" in local time.
std::string LocalStamp(std::chrono::system_clock::time_point when);
// "YYYY/MM/DD - HH:MM:SS" in local time.
std::string LocalStampDashed(std::chrono::system_clock::time_point when);

// A line logger in the classic form: prefix, local date and time and a blank, then the
// text, with a line feed added when the text does not end with one. One write.
void LogLine(Stream stream, std::string_view prefix, std::string_view text);

}  // namespace base
