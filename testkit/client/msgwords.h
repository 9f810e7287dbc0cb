// The words of a server status as the message catalog gives them, for the
// client's own lines about a failed request.  The catalog is the server's:
// one text file per message group (a first line "; Message group N."),
// each message a line "# NUMBER TEXT" (a label may stand before the
// number; a line without a number takes the next one), continued on lines
// that begin with "!".  The client finds it along MSGPATH, else beside its
// program (<dir>/msg, as in a build tree, or <dir>/../share/ryxobase/msg
// once installed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sqlsh {

// The directories searched, in order.
std::vector<std::string> CatalogDirs();

// The catalog text of status `rc` found in `dirs` (its leading "%Nz" kind
// mark taken off); "" when no group file or no such message is there.
std::string CatalogText(const std::vector<std::string>& dirs, int32_t rc);

// Words for status `rc` that a person reads: the catalog text; when that
// text takes arguments (%s, %d ...), the line of the server's `log` that
// the text matches with its arguments filled in, else the text with the
// arguments left out.  "" when the catalog has no text for it.
std::string StatusWords(const std::vector<std::string>& dirs, int32_t rc, const std::string& log);

}  // namespace sqlsh
