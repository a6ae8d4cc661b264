// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file format: OcuParam as a Boost.Serialization wide XML archive.
#pragma once

#include "settings/settings_groups.h"

#include <iosfwd>
#include <stdexcept>
#include <string>

namespace ocu {

// The archive version Boost 1.81 writes into the header. A file that claims a newer
// version is refused, because the XML input archive itself would accept it.
constexpr unsigned int kSettingsArchiveVersion = 19;

// Writes the whole record under the root element "Ocumetra_Parameter", header and closing
// tag included. Throws boost::archive::archive_exception or std::ios_base::failure when
// the stream fails; the stream's state tells the rest.
void writeSettingsArchive(std::wostream& out, const OcuParam& groups);

// A settings file that cannot be read. what() names the element at fault and the reason,
// e.g. "element Nio_Parameter/tcp_port: a value that does not parse, or the file ends
// early", or "the file is empty".
class SettingsReadError : public std::runtime_error
{
public:
    explicit SettingsReadError(const std::string& description);
};

// Reads a record written by writeSettingsArchive into `groups`. Throws SettingsReadError
// on any error: an empty file, bad header, archive version above
// kSettingsArchiveVersion, an element missing, renamed or out of order, a value that
// does not parse, an array count above the array's size. On a throw, `groups` may hold a
// partial read; callers read into a scratch record.
void readSettingsArchive(std::wistream& in, OcuParam& groups);

} // namespace ocu
