// Bounded line reading from standard input.
#include "cli/cli_input.h"

#include <cstdio>

bool cliReadLine(std::string* out) {
    out->clear();
    int c = EOF;
    while (out->size() <= CLI_MAX_LINE && (c = getchar()) != EOF && c != '\n') out->push_back((char)c);
    if (c == EOF && out->empty()) return false;
    // A cut line, one byte over CLI_MAX_LINE, keeps its last byte so that its length still shows
    // the excess.
    if (!out->empty() && out->back() == '\r' && out->size() <= CLI_MAX_LINE) out->pop_back();
    return true;
}
