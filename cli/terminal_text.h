#pragma once
// Text from outside (titles, links, messages from pages, servers and
// scripts) on its way to a terminal. A terminal acts on what it is sent:
// an escape sequence in a title can move the cursor, rewrite the screen or
// set the window's title, and bidirectional overrides make a line read
// otherwise than it is. So every line pelk-cli prints from such text goes
// through TerminalText; the "--json" stream goes through JsonText, which
// keeps every character but escapes those a terminal would act on, as JSON
// allows.
//
// Threads: any; pure functions.
#include <string>
#include <string_view>

namespace pelk::cli {

// One line of plain text: escape sequences (ESC or the C1 introducers with
// what they carry), the other C0 and C1 controls, DEL, the bidirectional
// embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069) are
// removed; a line break or tab becomes a space, so one value stays one line;
// bytes that are not UTF-8 become U+FFFD.
std::string TerminalText(std::string_view text);

// A JSON text as a JSON writer produced it (C0 controls already escaped):
// DEL, the C1 controls and the bidirectional characters above become \uXXXX
// escapes. They occur only inside strings, so the document stays the same
// value.
std::string JsonText(std::string_view json);

}  // namespace pelk::cli
