/*
 * Tables of request heads for the head parser's tests, one function per behaviour, each row
 * pairing a named head or target with its expected outcome. Refused rows carry the exact reply
 * bytes, all built on the shared kHeaders block, so refusals differ only in status line and body.
 * Accepted rows give what the parser should report: body framing and length, persistence flags,
 * expectation flags, the offset where the head ends, or how a target splits. Each table is built
 * fresh by an inline function on every call, so each test instantiation gets its own vector.
 */
#pragma once
// The request heads of the head parser's unit tests, one table per behaviour: the tests check
// them, and the fuzz target of the head parser starts from the same heads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "web/request_head.h"

namespace head_cases {

using web::BodyFraming;

// The leading CRLF ends the status line. A plain-text type, Connection: close and the empty line
// follow, and the body comes directly after with no Content-Length.
inline const std::string kHeaders = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
// The body repeats the status text. k501 below is the one reply whose body differs from its status
// line.
inline const std::string kPlain400 = "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request";
inline const std::string kMissingHost = "HTTP/1.1 400 Bad Request: missing required Host header" +
                                        kHeaders + "400 Bad Request: missing required Host header";
inline const std::string kMalformedHost = "HTTP/1.1 400 Bad Request: malformed Host header" +
                                          kHeaders + "400 Bad Request: malformed Host header";
inline const std::string k505 = "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" +
                                kHeaders + "505 HTTP Version Not Supported: unsupported protocol version";
inline const std::string k501 = "HTTP/1.1 501 Not Implemented" + kHeaders + "Unsupported transfer encoding";

// A valid Host line. HTTP/1.1 rows add it so they are refused for the rule the case names, not for
// a missing Host.
inline const std::string kHost = "Host: example.com\r\n";

// head is the whole input including its closing empty line, and reply is every byte the server
// writes back.
struct RefusedCase {
  const char* name;
  std::string head;
  std::string reply;
};

// Request lines broken in form get a plain 400, while well-formed lines with a major version other
// than 1 get 505. Http2WithoutHost shows the version check comes before the Host check. The PRI
// rows show that a preface line with any header, another target, another method or minor 1 is
// refused, while the bare line is accepted in the accepted-head tests.
inline std::vector<RefusedCase> RefusedRequestLines() {
  return {
    RefusedCase{"EmptyLine", "\r\n", kPlain400},
    RefusedCase{"NoVersion", "GET /\r\n\r\n", kPlain400},
    RefusedCase{"TwoBlanksBeforeTarget", "GET  / HTTP/1.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"BlankAfterVersion", "GET / HTTP/1.1 \r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"MethodWithSeparator", "GE(T / HTTP/1.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"MisspeltProtocol", "GET / HTXP/1.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"LowerCaseProtocol", "GET / http/1.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"VersionWithoutMinor", "GET / HTTP/1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"TwoDigitMinor", "GET / HTTP/1.10\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"LetterMajor", "GET / HTTP/a.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"Http2", "GET / HTTP/2.0\r\n" + kHost + "\r\n", k505},
    RefusedCase{"Http2WithoutHost", "GET / HTTP/2.0\r\n\r\n", k505},
    RefusedCase{"Http09", "GET / HTTP/0.9\r\n" + kHost + "\r\n", k505},
    RefusedCase{"Http3", "GET / HTTP/3.0\r\n" + kHost + "\r\n", k505},
    RefusedCase{"PrefaceLineWithAHeader", "PRI * HTTP/2.0\r\n" + kHost + "\r\n", k505},
    RefusedCase{"PrefaceWithOtherTarget", "PRI / HTTP/2.0\r\n\r\n", k505},
    RefusedCase{"PrefaceWithOtherMethod", "GET * HTTP/2.0\r\n\r\n", k505},
    RefusedCase{"PrefaceWithMinorOne", "PRI * HTTP/2.1\r\n\r\n", k505}};
}

// Targets refused with a plain 400: a path that does not start with a slash, a percent escape that
// is invalid or cut short, a control or DEL byte, or an absolute form whose scheme is empty or
// starts with a digit. Also refused are an absolute form whose port has letters, whose IPv6
// bracket is unclosed or followed by junk, whose host has a caret, or whose path has a bad escape.
inline std::vector<RefusedCase> RefusedTargets() {
  return {
    RefusedCase{"RelativePath", "GET events HTTP/1.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"BadEscape", "GET /a%zz HTTP/1.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"ShortEscape", "GET /a%4 HTTP/1.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"PercentAtEnd", "GET /a% HTTP/1.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"ControlByte", "GET /a\x01z HTTP/1.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"DeleteByte", "GET /a\x7fz HTTP/1.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"EmptySchemeName", "GET ://x/ HTTP/1.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"SchemeStartingWithDigit", "GET 1http://x/ HTTP/1.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"PortWithLetters", "GET http://h:8x/ HTTP/1.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"UnclosedBracket", "GET http://[::1/ HTTP/1.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"JunkAfterBracket", "GET http://[::1]x/ HTTP/1.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"HostWithCaret", "GET http://ho^st/ HTTP/1.1\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"BadEscapeInAbsolutePath", "GET http://h/%zz HTTP/1.1\r\n" + kHost + "\r\n", kPlain400}};
}

// Names must be non-empty tokens with no blank before the colon, and values may not hold control
// bytes, NUL, DEL or a lone CR. A fold needs a header before it and is checked like a value.
// NulInValue builds its line with an explicit length of 9 so the embedded NUL is kept instead of
// ending the literal.
inline std::vector<RefusedCase> RefusedHeaderLines() {
  return {
    RefusedCase{"LineWithoutColon", "GET / HTTP/1.1\r\n" + kHost + "Broken\r\n\r\n", kPlain400},
    RefusedCase{"FoldBeforeAnyHeader", "GET / HTTP/1.1\r\n folded: x\r\n" + kHost + "\r\n", kPlain400},
    RefusedCase{"BlankInName", "GET / HTTP/1.1\r\n" + kHost + "X Y: z\r\n\r\n", kPlain400},
    RefusedCase{"BlankBeforeColon", "GET / HTTP/1.1\r\n" + kHost + "X : z\r\n\r\n", kPlain400},
    RefusedCase{"SeparatorInName", "GET / HTTP/1.1\r\n" + kHost + "X(y): z\r\n\r\n", kPlain400},
    RefusedCase{"EmptyName", "GET / HTTP/1.1\r\n" + kHost + ": z\r\n\r\n", kPlain400},
    RefusedCase{"NonAsciiName", "GET / HTTP/1.1\r\n" + kHost + "X\xc3\xa9: z\r\n\r\n", kPlain400},
    RefusedCase{"ControlByteInValue", "GET / HTTP/1.1\r\n" + kHost + "X: a\x01z\r\n\r\n", kPlain400},
    RefusedCase{"NulInValue", "GET / HTTP/1.1\r\n" + kHost + std::string("X: a\0z\r\n\r\n", 9), kPlain400},
    RefusedCase{"DeleteInValue", "GET / HTTP/1.1\r\n" + kHost + "X: a\x7fz\r\n\r\n", kPlain400},
    RefusedCase{"LoneCarriageReturnInValue", "GET / HTTP/1.1\r\n" + kHost + "X: a\rz\r\n\r\n", kPlain400},
    RefusedCase{"ControlByteInFoldedLine",
                "GET / HTTP/1.1\r\n" + kHost + "X: a\r\n  b\x02\r\n\r\n", kPlain400}};
}

// A missing Host on 1.1 and 1.2 gets its own 400 text, and so does a Host value with a blank,
// slash, angle bracket, quote or non-ASCII bytes, even on HTTP/1.0. A second Host line gets a
// plain 400 on any version, whatever its value or case.
inline std::vector<RefusedCase> RefusedHosts() {
  return {
    RefusedCase{"MissingOn11", "GET / HTTP/1.1\r\n\r\n", kMissingHost},
    RefusedCase{"MissingOn12", "GET / HTTP/1.2\r\nX: y\r\n\r\n", kMissingHost},
    RefusedCase{"Blank", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", kMalformedHost},
    RefusedCase{"Slash", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", kMalformedHost},
    RefusedCase{"AngleBracket", "GET / HTTP/1.1\r\nHost: a<b\r\n\r\n", kMalformedHost},
    RefusedCase{"NonAscii", "GET / HTTP/1.1\r\nHost: caf\xc3\xa9\r\n\r\n", kMalformedHost},
    RefusedCase{"MalformedOn10", "GET / HTTP/1.0\r\nHost: a\"b\r\n\r\n", kMalformedHost},
    RefusedCase{"Twice", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", kPlain400},
    RefusedCase{"TwiceSameValue", "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", kPlain400},
    RefusedCase{"TwiceOn10", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", kPlain400}};
}

// Content-Length must be one run of decimal digits with no sign, list or inner blank, within the
// signed 64-bit range, and only equal repeats pass. On 1.1 and 1.2, any coding other than a single
// chunked gets 501: gzip, identity, chunked paired with gzip in either order, chunked sent twice,
// or an empty value.
inline std::vector<RefusedCase> RefusedFramings() {
  return {
    RefusedCase{"DifferentLengths", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", kPlain400},
    RefusedCase{"LengthList", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 5, 5\r\n\r\n", kPlain400},
    RefusedCase{"PlusSign", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: +5\r\n\r\n", kPlain400},
    RefusedCase{"MinusSign", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: -1\r\n\r\n", kPlain400},
    RefusedCase{"EmptyLength", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: \r\n\r\n", kPlain400},
    RefusedCase{"HexLength", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 0x5\r\n\r\n", kPlain400},
    RefusedCase{"BlankInsideLength", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 1 2\r\n\r\n", kPlain400},
    RefusedCase{"LengthOverInt64", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 9223372036854775808\r\n\r\n", kPlain400},
    RefusedCase{"LengthOverUint64", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 99999999999999999999999\r\n\r\n", kPlain400},
    RefusedCase{"BadLengthOn10", "POST / HTTP/1.0\r\nContent-Length: x\r\n\r\n", kPlain400},
    RefusedCase{"Gzip", "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: gzip\r\n\r\n", k501},
    RefusedCase{"Identity", "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: identity\r\n\r\n", k501},
    RefusedCase{"ChunkedThenGzip", "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked, gzip\r\n\r\n", k501},
    RefusedCase{"GzipThenChunked", "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: gzip, chunked\r\n\r\n", k501},
    RefusedCase{"ChunkedTwice", "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", k501},
    RefusedCase{"EmptyCoding", "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: \r\n\r\n", k501},
    RefusedCase{"GzipOn12", "POST / HTTP/1.2\r\n" + kHost + "Transfer-Encoding: gzip\r\n\r\n", k501}};
}

// Read together, these fix the order of checks. A bad header line, a repeated Host or an
// unsupported coding each beat an unsupported version. A bad length, an unsupported coding or an
// unsupported version each beat a missing Host.
inline std::vector<RefusedCase> RefusedPrecedence() {
  return {
    RefusedCase{"BadHeaderLineBeforeVersion", "GET / HTTP/2.0\r\nBroken\r\n\r\n", kPlain400},
    RefusedCase{"TwoHostsBeforeVersion", "GET / HTTP/2.0\r\nHost: a\r\nHost: b\r\n\r\n", kPlain400},
    RefusedCase{"CodingBeforeVersion", "GET / HTTP/2.0\r\nTransfer-Encoding: gzip\r\n\r\n", k501},
    RefusedCase{"LengthBeforeMissingHost", "GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", kPlain400},
    RefusedCase{"CodingBeforeMissingHost", "GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", k501},
    RefusedCase{"VersionBeforeMissingHost", "GET / HTTP/3.0\r\nX: y\r\n\r\n", k505}};
}

// The defaults let None and Chunked rows leave out length and in_doubt.
struct FramingCase {
  const char* name;
  std::string head;
  BodyFraming framing;
  // Compared only when framing is Length.
  std::uint64_t length = 0;
  // In these rows it is true exactly where Transfer-Encoding appears with a Content-Length or on
  // HTTP/1.0.
  bool in_doubt = false;  // the connection must not read past this request
};

// A zero length means no body. Leading zeros and the largest signed 64-bit value read as plain
// decimal. An equal duplicate passes despite a different case and blanks. Chunked matches in any
// case and beats every Content-Length, malformed or disagreeing ones included. On 1.0 any coding
// is ignored, so only Content-Length can frame the body.
inline std::vector<FramingCase> FramingCases() {
  return {
    FramingCase{"NoBodyHeaders", "POST / HTTP/1.1\r\nHost: a\r\n\r\n", BodyFraming::None},
    FramingCase{"ZeroLength", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", BodyFraming::None},
    FramingCase{"Length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 12\r\n\r\n", BodyFraming::Length, 12},
    FramingCase{"LeadingZeros", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 007\r\n\r\n", BodyFraming::Length, 7},
    FramingCase{"LargestLength", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9223372036854775807\r\n\r\n",
                BodyFraming::Length, 9223372036854775807ull},
    FramingCase{"EqualDuplicates", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\ncontent-length:  5 \r\n\r\n",
                BodyFraming::Length, 5},
    FramingCase{"Chunked", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", BodyFraming::Chunked},
    FramingCase{"ChunkedAnyCase", "POST / HTTP/1.1\r\nHost: a\r\ntransfer-encoding: ChUnKeD\r\n\r\n", BodyFraming::Chunked},
    FramingCase{"ChunkedOn12", "POST / HTTP/1.2\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", BodyFraming::Chunked},
    FramingCase{"ChunkedWinsOverLength",
                "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
                BodyFraming::Chunked, 0, true},
    FramingCase{"ChunkedWinsOverMalformedLength",
                "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: x\r\n\r\n",
                BodyFraming::Chunked, 0, true},
    // With chunked the lengths are ignored altogether, disagreeing duplicates included.
    FramingCase{"ChunkedWinsOverDifferentLengths",
                "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n"
                "Content-Length: 6\r\n\r\n",
                BodyFraming::Chunked, 0, true},
    FramingCase{"CodingIgnoredOn10", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", BodyFraming::None, 0, true},
    FramingCase{"GzipIgnoredOn10", "POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n", BodyFraming::None, 0, true},
    FramingCase{"LengthOn10", "POST / HTTP/1.0\r\nContent-Length: 4\r\n\r\n", BodyFraming::Length, 4},
    FramingCase{"LengthFramesOn10DespiteCoding",
                "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n",
                BodyFraming::Length, 4, true}};
}

// close and keep_alive_10 are the expected wants_close and wants_10_keepalive. version goes into
// the request line as given.
struct PersistenceCase {
  const char* name;
  std::string version;
  std::string connection_lines;  // zero or more "Connection: ..." lines
  bool close;
  bool keep_alive_10;
};

// The Host line lets HTTP/1.1 rows pass the Host check. For Http11Close this builds GET /
// HTTP/1.1, Host: a, Connection: close and the empty line, each ended by CRLF.
inline std::string PersistenceHead(const PersistenceCase& c) {
  return "GET / " + c.version + "\r\nHost: a\r\n" + c.connection_lines + "\r\n";
}

// Connection tokens are matched whole and in any case, across a comma list with blanks and across
// several Connection lines, so closed, unclose and keep-alives count for nothing. 1.1 and 1.2 keep
// the connection by default. 1.0 closes unless keep-alive is sent, and close beats keep-alive.
inline std::vector<PersistenceCase> PersistenceCases() {
  return {
    PersistenceCase{"Http11Default", "HTTP/1.1", "", false, false},
    PersistenceCase{"Http11Close", "HTTP/1.1", "Connection: close\r\n", true, false},
    PersistenceCase{"Http11CloseAnyCase", "HTTP/1.1", "Connection: CLOSE\r\n", true, false},
    PersistenceCase{"Http11CloseInList", "HTTP/1.1", "Connection: keep-alive , close\r\n", true, false},
    PersistenceCase{"Http11CloseInSecondHeader", "HTTP/1.1", "Connection: upgrade\r\nConnection: close\r\n", true, false},
    PersistenceCase{"Http11CloseAsPartOfAWord", "HTTP/1.1", "Connection: closed, unclose\r\n", false, false},
    PersistenceCase{"Http12Default", "HTTP/1.2", "", false, false},
    PersistenceCase{"Http10Default", "HTTP/1.0", "", true, false},
    PersistenceCase{"Http10KeepAlive", "HTTP/1.0", "Connection: keep-alive\r\n", false, true},
    PersistenceCase{"Http10KeepAliveAnyCase", "HTTP/1.0", "Connection: Keep-Alive\r\n", false, true},
    PersistenceCase{"Http10KeepAliveAndClose", "HTTP/1.0", "Connection: keep-alive, close\r\n", true, false},
    PersistenceCase{"Http10KeepAliveAsPartOfAWord", "HTTP/1.0", "Connection: keep-alives\r\n", true, false}};
}

// Both flags are the parser's expected outputs for the head.
struct ExpectCase {
  const char* name;
  std::string head;
  bool expect_continue;
  bool expect_failed;
};

// In these rows, 100-continue is owed only on 1.1 requests that frame a body, by length or
// chunked, and matches in any case. On 1.0 or without a body it is ignored rather than refused.
// Any other non-empty value sets expect_failed on either version, an empty value sets neither
// flag, and only the first Expect header decides.
inline std::vector<ExpectCase> ExpectCases() {
  return {
    ExpectCase{"ContinueWithLength", "POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", true, false},
    ExpectCase{"ContinueAnyCase", "POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-Continue\r\nContent-Length: 5\r\n\r\n", true, false},
    ExpectCase{"ContinueWithChunked", "POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n", true, false},
    ExpectCase{"ContinueWithoutBody", "GET / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n\r\n", false, false},
    ExpectCase{"ContinueOn10", "POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", false, false},
    ExpectCase{"OtherExpectation", "GET / HTTP/1.1\r\nHost: a\r\nExpect: something\r\n\r\n", false, true},
    ExpectCase{"OtherExpectationOn10", "GET / HTTP/1.0\r\nExpect: 200-ok\r\n\r\n", false, true},
    ExpectCase{"EmptyExpectation", "GET / HTTP/1.1\r\nHost: a\r\nExpect: \r\n\r\n", false, false},
    ExpectCase{"FirstExpectHeaderDecides", "POST / HTTP/1.1\r\nHost: a\r\nExpect: x\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n", false, true}};
}

// end is the offset just past the empty line that closes the head, or nullopt while no such line
// has arrived.
struct HeadEndCase {
  const char* name;
  std::string data;
  std::optional<std::size_t> end;
};

// CrLf: the 16-byte request line, the 9-byte Host line and the 2-byte empty line end at 27,
// leaving body outside. A line end is LF with an optional CR directly before it, so BareLf ends at
// 24 and Mixed at 26. An empty first line ends the head at 2, and a line holding a blank is not
// empty. LongLine: 5 + 5000 + 9 + 2 + 2 gives 5018.
inline std::vector<HeadEndCase> HeadEndCases() {
  return {
    HeadEndCase{"Nothing", "", std::nullopt},
    HeadEndCase{"NoEmptyLine", "GET / HTTP/1.1\r\nHost: a\r\n", std::nullopt},
    HeadEndCase{"EmptyLineWithoutItsLineFeed", "GET / HTTP/1.1\r\nHost: a\r\n\r", std::nullopt},
    HeadEndCase{"CrLf", "GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", 27},
    HeadEndCase{"BareLf", "GET / HTTP/1.1\nHost: a\n\nbody", 24},
    HeadEndCase{"Mixed", "GET / HTTP/1.1\r\nHost: a\n\r\nGET", 26},
    HeadEndCase{"OnlyAnEmptyLine", "\r\nGET / HTTP/1.1\r\n\r\n", 2},
    HeadEndCase{"FirstOfTwoHeads", "GET / HTTP/1.1\n\nGET / HTTP/1.1\n\n", 16},
    // A carriage return that is not directly before the line feed does not end the head.
    HeadEndCase{"CarriageReturnNotBeforeTheLineFeed", "GET / HTTP/1.1\r\n\r\r\n", std::nullopt},
    HeadEndCase{"BlankLineIsNotEmpty", "GET / HTTP/1.1\r\n \r\nX: y\r\n\r\n", 27},
    HeadEndCase{"LongLine", "GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n\r\n", 5018}};
}

// method is part of the case because it changes how a target is read, as the CONNECT rows show.
struct TargetCase {
  const char* name;
  std::string method;
  std::string target;
  std::optional<web::Target> expected;  // nullopt: refused
};

// Defaults describe an origin-form target with no query and no host.
inline web::Target T(std::string path, std::string query = "", std::string host = "", bool absolute = false) {
  return web::Target{std::move(path), std::move(query), std::move(host), absolute};
}

// The query is split off at the first question mark before the path is percent-decoded, so an
// escaped ? stays in the path and the query stays raw. Fragment, plus and dot segments are kept.
// An absolute URL gives a decoded host with its port, drops user info, and sets absolute. http:/x
// and mailto:x keep only their path. CONNECT reads an authority form as host.
inline std::vector<TargetCase> TargetCases() {
  return {
    TargetCase{"Plain", "GET", "/events", T("/events")},
    TargetCase{"Query", "GET", "/events?a=1&b", T("/events", "a=1&b")},
    TargetCase{"EmptyQuery", "GET", "/?", T("/", "")},
    TargetCase{"SecondQuestionMarkStaysInQuery", "GET", "/a?b?c", T("/a", "b?c")},
    TargetCase{"QueryIsNotDecodedOrChecked", "GET", "/a?x=%zz%20", T("/a", "x=%zz%20")},
    TargetCase{"EscapesDecoded", "GET", "/a%20b/%65vents", T("/a b/events")},
    TargetCase{"EscapedSlash", "GET", "/%2Fevents", T("//events")},
    TargetCase{"EscapeBeforeQuery", "GET", "/a%3Fb?c", T("/a?b", "c")},
    TargetCase{"PlusStays", "GET", "/a+b", T("/a+b")},
    TargetCase{"HashIsPartOfThePath", "GET", "/a#frag", T("/a#frag")},
    TargetCase{"DoubleSlashIsAPath", "GET", "//events", T("//events")},
    TargetCase{"DotSegmentsStay", "GET", "/./events/../x", T("/./events/../x")},
    TargetCase{"Asterisk", "OPTIONS", "*", T("*")},
    TargetCase{"AbsoluteForm", "GET", "http://example.com:8080/x%20y?q", T("/x y", "q", "example.com:8080", true)},
    TargetCase{"AbsoluteWithoutPath", "GET", "http://example.com", T("", "", "example.com", true)},
    TargetCase{"AbsoluteAnyCaseScheme", "GET", "HTTP://Example.COM/", T("/", "", "Example.COM", true)},
    TargetCase{"AbsoluteWithUser", "GET", "http://user:pw@host/x", T("/x", "", "host", true)},
    TargetCase{"AbsoluteIpv6", "GET", "http://[::1]:3020/x", T("/x", "", "[::1]:3020", true)},
    TargetCase{"AbsoluteEmptyPort", "GET", "http://host:/x", T("/x", "", "host:", true)},
    TargetCase{"AbsoluteEscapedHost", "GET", "http://h%C3%A9/x", T("/x", "", "h\xc3\xa9", true)},
    TargetCase{"SchemeWithoutAuthority", "GET", "http:/x", T("/x")},
    TargetCase{"Opaque", "GET", "mailto:x", T("")},
    TargetCase{"AuthorityForm", "CONNECT", "example.com:443", T("", "", "example.com:443", true)},
    TargetCase{"ConnectWithPath", "CONNECT", "/tunnel", T("/tunnel")},
    TargetCase{"RelativeRefused", "GET", "events", std::nullopt},
    TargetCase{"EmptyRefused", "GET", "", std::nullopt},
    TargetCase{"BadEscapeRefused", "GET", "/%g0", std::nullopt},
    TargetCase{"TabRefused", "GET", "/a\tb", std::nullopt},
    TargetCase{"ControlInQueryRefused", "GET", "/a?\x1b", std::nullopt},
    TargetCase{"BadPortRefused", "GET", "http://h:port/", std::nullopt},
    TargetCase{"BadAuthorityRefused", "CONNECT", "ho^st:443", std::nullopt}};
}

}  // namespace head_cases
