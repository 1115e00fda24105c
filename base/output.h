#pragma once
// Console output whose texts never interleave: a line goes out in one write call, which the
// kernel keeps whole against other writes; a long text holds the stream's lock alone while
// it is written. No lock is held for longer than one text's writing.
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
