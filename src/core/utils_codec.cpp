// CCUtil's MD5 and Base64 encoders: the single-instance name is the MD5 of
// the executable's path, and texts given by the user travel to the site
// setup script as Base64 arguments.
#include "core/md5.h"
#include "core/utils.h"

#include <wx/debug.h>

#include <new>
#include <string>

wxString CCUtil::GetMD5HexOfBuffer(const void* data, int length)
{
    wxCHECK_MSG(length >= 0 && (data != nullptr || length == 0), wxString(),
                wxT("invalid buffer for GetMD5HexOfBuffer"));

    orvMD5 md5;
    md5.Update(data, size_t(length));
    unsigned char digest[orvMD5::DigestSize];
    md5.Final(digest);

    static const char hex[] = "0123456789abcdef";
    wxString result;
    result.reserve(2 * orvMD5::DigestSize);
    for (unsigned char byte : digest) {
        result += wxUniChar(hex[byte >> 4]);
        result += wxUniChar(hex[byte & 0x0f]);
    }
    return result;
}

wxString CCUtil::GetMD5Hex(const wxString& text)
{
    // The digest is defined over UTF-16LE code units, whatever width wxChar
    // has here: a code point above U+FFFF becomes its surrogate pair, so the
    // name stays the one computed from the same text elsewhere.
    std::string bytes;
    bytes.reserve(text.length() * 2);
    auto put = [&bytes](unsigned unit) {
        bytes += char(unit & 0xff);
        bytes += char((unit >> 8) & 0xff);
    };
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        wxUint32 cp = wxUint32((*it).GetValue());
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp & 0xFFFF);
        }
    }
    return GetMD5HexOfBuffer(bytes.data(), int(bytes.size()));
}

wxString CCUtil::Base64Encode(const void* data, int length)
{
    wxCHECK_MSG(length >= 0 && (data != nullptr || length == 0), wxString(),
                wxT("invalid buffer for Base64Encode"));
    if (length == 0)
        return wxString();

    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char* in = static_cast<const unsigned char*>(data);
    const size_t len = size_t(length);
    const size_t outLen = (len + 2) / 3 * 4;

    char* resbuf = new (std::nothrow) char[outLen + 1];
    wxCHECK_MSG(resbuf != 0, wxString(), wxT("resbuf != 0"));

    char* out = resbuf;
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        unsigned group = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        *out++ = alphabet[(group >> 18) & 0x3f];
        *out++ = alphabet[(group >> 12) & 0x3f];
        *out++ = alphabet[(group >> 6) & 0x3f];
        *out++ = alphabet[group & 0x3f];
    }
    if (len - i == 1) {
        unsigned group = unsigned(in[i]) << 16;
        *out++ = alphabet[(group >> 18) & 0x3f];
        *out++ = alphabet[(group >> 12) & 0x3f];
        *out++ = '=';
        *out++ = '=';
    } else if (len - i == 2) {
        unsigned group = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8);
        *out++ = alphabet[(group >> 18) & 0x3f];
        *out++ = alphabet[(group >> 12) & 0x3f];
        *out++ = alphabet[(group >> 6) & 0x3f];
        *out++ = '=';
    }
    *out = '\0';

    wxString result = wxString::FromAscii(resbuf, outLen);
    delete[] resbuf;
    return result;
}
