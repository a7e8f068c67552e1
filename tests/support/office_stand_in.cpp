/*
 * Stands in for LibreOffice and its files: a shell script named soffice that records how it was
 * called, a minimal ZIP built by hand around one part, and a check whether a process has ended.
 */
#include "support/office_stand_in.h"

#include <QFile>

#include "support/file_helpers.h"

namespace vnk_test {

QString fake_soffice(const QString& dir, const QString& body)
{
    const QString path = dir + QStringLiteral("/soffice");
    // The caller's `body` runs after this prelude and can use $out, $src (the last argument) and
    // $stem. The profile must be the first argument. Only the prelude passes through arg(), so
    // percent signs in `body` stay as written; `dir` sits in single quotes and must hold none.
    const QString script = QStringLiteral(
                               "#!/bin/sh\n"
                               "printf '%s\\n' \"$@\" > '%1/args'\n"
                               "profile=$(printf '%s' \"$1\" | sed 's|^-env:UserInstallation=file://||')\n"
                               "grep -q OOXMLRecalcMode \"$profile/user/registrymodifications.xcu\" && echo recalc >> '%1/args'\n"
                               "out=''; prev=''; src=''\n"
                               "for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=\"$a\"; prev=\"$a\"; src=\"$a\"; done\n"
                               "name=$(basename \"$src\"); stem=\"${name%.*}\"\n")
                               .arg(dir) +
                           body;
    write_file(path, script.toUtf8());
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

namespace {

quint32 crc32_of(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so
        // the polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// ZIP fields are little-endian, so the low byte goes first whatever the machine's order.
void put16(QByteArray& out, quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); }
void put32(QByteArray& out, quint32 v) { put16(out, quint16(v & 0xFFFF)); put16(out, quint16(v >> 16)); }

}  // namespace

QByteArray office_bytes(const QByteArray& rest, const QByteArray& part)
{
    // One stored entry, its central directory and the end record.
    const quint32 crc = crc32_of(rest);
    // The entry is stored uncompressed, so this one size fills both size fields.
    const auto size = quint32(rest.size());
    const auto name_size = quint16(part.size());
    QByteArray zip;
    put32(zip, 0x04034B50);
    for (const quint16 v : {20, 0, 0, 0, 0})   // version, flags, stored, time, date
        put16(zip, v);
    put32(zip, crc);
    put32(zip, size);
    put32(zip, size);
    put16(zip, name_size);
    put16(zip, 0);
    zip += part + rest;
    // Offset of the central directory: with an 11-byte name and 100 bytes of data it is 30 + 11 +
    // 100 = 141, and the directory then takes 46 + 11 = 57 bytes.
    const auto directory = quint32(zip.size());
    put32(zip, 0x02014B50);
    for (const quint16 v : {20, 20, 0, 0, 0, 0})   // made by, needed, flags, stored, time, date
        put16(zip, v);
    put32(zip, crc);
    put32(zip, size);
    put32(zip, size);
    for (const quint16 v : {name_size, quint16(0), quint16(0), quint16(0), quint16(0)})
        put16(zip, v);
    put32(zip, 0);
    put32(zip, 0);   // the entry's local header
    zip += part;
    const auto directory_size = quint32(zip.size()) - directory;
    put32(zip, 0x06054B50);
    // This disk, the directory's disk, entries on this disk, entries in all.
    for (const quint16 v : {0, 0, 1, 1})
        put16(zip, v);
    put32(zip, directory_size);
    put32(zip, directory);
    put16(zip, 0);
    return zip;
}

bool process_gone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray s = stat.readAll();
    // The command name stands in parentheses and may hold some itself: in "42 (a) b) Z 1" only the
    // last one ends the name, and the state letter follows after a blank.
    const int close = s.lastIndexOf(')');
    return close > 0 && s.mid(close + 2, 1) == "Z";   // a zombie waits only for its reaper
}

}  // namespace vnk_test
