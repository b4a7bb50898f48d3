#include "core/cfg_file.h"

#include "core/exception.h"
#include "core/utils.h"
#include "platform/safe_files.h"

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/utils.h>

#include <mutex>

// ---------------------------------------------------------------------------
// environment expansion

namespace {

bool IsEnvNameChar(wxUniChar c)
{
    const wxUint32 v = c.GetValue();
    return (v >= 'A' && v <= 'Z') || (v >= 'a' && v <= 'z') || (v >= '0' && v <= '9') || v == '_';
}

// Length of the variable reference that starts with the "%" or "$" at
// pos, with the name in *name; 0 when the text there is not a complete
// reference.
size_t ParseEnvReference(const wxString& text, size_t pos, wxString* name)
{
    const size_t len = text.length();
    size_t start = pos + 1;
    wxUniChar closing = 0;
    if (text[pos] == '%') {
        closing = '%';
    } else if (start < len && (text[start] == '{' || text[start] == '(')) {
        closing = text[start] == '{' ? '}' : ')';
        ++start;
    }
    size_t end = start;
    while (end < len && IsEnvNameChar(text[end]))
        ++end;
    if (end == start)
        return 0;
    *name = text.substr(start, end - start);
    if (closing == 0)
        return end - pos;
    if (end < len && text[end] == closing)
        return end + 1 - pos;
    return 0;
}

}  // namespace

wxString orvExpandEnvVars(const wxString& text)
{
    wxString result;
    result.reserve(text.length());
    const size_t len = text.length();
    size_t i = 0;
    while (i < len) {
        const wxUniChar c = text[i];
        if (c == '\\' && i + 1 < len && (text[i + 1] == '%' || text[i + 1] == '$')) {
            result += text[i + 1];
            i += 2;
            continue;
        }
        if (c == '%' || c == '$') {
            wxString name;
            const size_t refLen = ParseEnvReference(text, i, &name);
            if (refLen > 0) {
                wxString value;
                if (wxGetEnv(name, &value))
                    result += value;
                else
                    result += text.substr(i, refLen);
                i += refLen;
                continue;
            }
        }
        result += c;
        ++i;
    }
    return result;
}

// ---------------------------------------------------------------------------
// UTF-8 without byte-order mark

size_t orvUtf8NoBomConv::ToWChar(wchar_t* dst, size_t dstLen, const char* src, size_t srcLen) const
{
    // The toolkit converts the whole file in one call (twice: once for the
    // length, once for the text), so a mark can only be at src[0].
    if (src && (srcLen == wxNO_LEN || srcLen >= 3) && static_cast<unsigned char>(src[0]) == 0xEF &&
        static_cast<unsigned char>(src[1]) == 0xBB && static_cast<unsigned char>(src[2]) == 0xBF) {
        src += 3;
        if (srcLen != wxNO_LEN)
            srcLen -= 3;
    }
    return wxMBConvUTF8::ToWChar(dst, dstLen, src, srcLen);
}

// ---------------------------------------------------------------------------
// load guard

namespace orvcfg_detail {

namespace {

// The assertion handler is one global of the toolkit: the swap is
// serialised so that two files opened on two threads restore it in order.
std::mutex g_parseLock;
wxAssertHandler_t g_prevAssertHandler = nullptr;

void ParseAssertHandler(const wxString& file, int line, const wxString& func, const wxString& cond,
                        const wxString& msg)
{
    // The parser's assertions concern lines of the file being read; any
    // other assertion (another thread, another component) goes on as usual.
    if (file.EndsWith(wxT("fileconf.cpp")))
        return;
    if (g_prevAssertHandler)
        g_prevAssertHandler(file, line, func, cond, msg);
}

// False when an existing file cannot be read or is not UTF-8.
bool CanDecode(const wxString& path)
{
    if (!wxFileName::FileExists(path))
        return true;
    wxFile file;
    if (!file.Open(path, wxFile::read))
        return false;
    const wxFileOffset size = file.Length();
    if (size == wxInvalidOffset)
        return false;
    wxMemoryBuffer buf(static_cast<size_t>(size) + 1);
    const ssize_t got = size > 0 ? file.Read(buf.GetWriteBuf(size), static_cast<size_t>(size)) : 0;
    if (got != static_cast<ssize_t>(size))
        return false;
    buf.UngetWriteBuf(static_cast<size_t>(got));
    if (got == 0)
        return true;
    const orvUtf8NoBomConv conv;
    return conv.ToWChar(nullptr, 0, static_cast<const char*>(buf.GetData()), buf.GetDataLen()) !=
           wxCONV_FAILED;
}

}  // namespace

FileConfigLoadGuard::FileConfigLoadGuard(const wxString& path)
    : m_loadFailed(!CanDecode(path)), m_guarding(true)
{
    g_parseLock.lock();
    g_prevAssertHandler = wxSetAssertHandler(&ParseAssertHandler);
}

FileConfigLoadGuard::~FileConfigLoadGuard()
{
    EndLoad();
}

void FileConfigLoadGuard::EndLoad()
{
    if (!m_guarding)
        return;
    m_guarding = false;
    wxSetAssertHandler(g_prevAssertHandler);
    g_prevAssertHandler = nullptr;
    g_parseLock.unlock();
}

}  // namespace orvcfg_detail

// ---------------------------------------------------------------------------
// orvFileConfig

namespace {

wxString AbsolutePath(const wxString& path)
{
    wxFileName name(path);
    name.MakeAbsolute();
    return name.GetFullPath();
}

}  // namespace

orvFileConfig::orvFileConfig(const wxString& path, ValueReading reading)
    : orvcfg_detail::FileConfigLoadGuard(AbsolutePath(path)),
      wxFileConfig(wxEmptyString, wxEmptyString, AbsolutePath(path), wxEmptyString,
                   wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_NO_ESCAPE_CHARACTERS, orvUtf8NoBomConv()),
      m_path(AbsolutePath(path)),
      m_reading(reading)
{
    EndLoad();
    // The toolkit's own save on destruction would write LF line ends; this
    // class writes the file itself (Flush).
    DisableAutoSave();
    // The toolkit expands only $-forms on this platform; DoReadString
    // expands all of them instead, when the file is read that way.
    SetExpandEnvVars(false);
}

orvFileConfig::~orvFileConfig()
{
    Flush();
}

bool orvFileConfig::Flush(bool /*currentOnly*/)
{
    if (!m_changed)
        return true;
    if (m_loadFailed) {
        m_failure = wxT("It could not be read, and is not written over.");
        wxLogError("Changes to the configuration file '%s' were not saved: the file could not be read.",
                   m_path);
        // Report once; the object keeps the changes in memory only.
        m_changed = false;
        return false;
    }
    const bool ok = WriteFile();
    if (ok)
        m_changed = false;
    return ok;
}

bool orvFileConfig::WriteFile()
{
    // The toolkit's Save produces the lines with "\n"; lines never hold a
    // CR or LF of their own (the reader splits on both; DoWriteString and
    // the renames refuse them), so every "\n" becomes CR LF.
    wxMemoryOutputStream mem;
    if (!Save(mem, orvUtf8NoBomConv())) {
        m_failure = wxT("Its text could not be made.");
        return false;
    }
    const size_t size = mem.GetSize();
    std::string text(size, '\0');
    if (size > 0)
        mem.CopyTo(&text[0], size);
    std::string bytes;
    bytes.reserve(size + size / 16);
    for (char c : text) {
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }

    // Through a new file beside it that takes the old one's mode, owner and
    // group: a failed write leaves the old file as it was.
    const int err = orvReplaceFile(m_path, bytes.data(), bytes.size());
    if (err != 0) {
        m_failure = orvFailureReason(err);
        wxLogError("can't write user configuration file '%s' (%s)", m_path, m_failure);
        return false;
    }
    return true;
}

bool orvFileConfig::DoReadString(const wxString& key, wxString* value) const
{
    if (!wxFileConfig::DoReadString(key, value))
        return false;
    if (m_reading == ReadExpanded)
        *value = orvExpandEnvVars(*value);
    return true;
}

void orvFileConfig::Commit()
{
    if (Flush())
        return;
    // Dropped, so that the destructor does not try (and log) once more.
    Discard();
    throw CCException(__TFILE__, __LINE__, wxT("Cannot write file - ") + m_path + wxT("\n") + m_failure);
}

void orvFileConfig::RequireOneLine(const wxString& text) const
{
    if (CCUtil::FindConfBreak(text, 0) == wxString::npos)
        return;
    throw CCException(__TFILE__, __LINE__,
                      wxString::Format(wxT("A line break or control character cannot be written to %s"),
                                       m_path));
}

bool orvFileConfig::DoWriteString(const wxString& key, const wxString& value)
{
    // The file has no escapes: a line break would end the entry's line and
    // make the rest a line of its own (a key or a group of somebody's
    // choosing), a control character would not read back as it was. Such a
    // text is refused whole. Everything else stays within its entry: the
    // value follows "key=", so a "[" in it never starts a group, and the
    // toolkit escapes the key's own special characters.
    RequireOneLine(key);
    RequireOneLine(value);
    const bool ok = wxFileConfig::DoWriteString(key, value);
    m_changed = m_changed || ok;
    return ok;
}

bool orvFileConfig::RenameEntry(const wxString& oldName, const wxString& newName)
{
    RequireOneLine(newName);
    const bool ok = wxFileConfig::RenameEntry(oldName, newName);
    m_changed = m_changed || ok;
    return ok;
}

bool orvFileConfig::RenameGroup(const wxString& oldName, const wxString& newName)
{
    RequireOneLine(newName);
    const bool ok = wxFileConfig::RenameGroup(oldName, newName);
    m_changed = m_changed || ok;
    return ok;
}

bool orvFileConfig::DeleteEntry(const wxString& key, bool groupIfEmptyAlso)
{
    const bool ok = wxFileConfig::DeleteEntry(key, groupIfEmptyAlso);
    m_changed = m_changed || ok;
    return ok;
}

bool orvFileConfig::DeleteGroup(const wxString& key)
{
    const bool ok = wxFileConfig::DeleteGroup(key);
    m_changed = m_changed || ok;
    return ok;
}

bool orvFileConfig::DeleteAll()
{
    // The toolkit removes the file itself here; the destructor then writes
    // the (empty) configuration back.
    const bool ok = wxFileConfig::DeleteAll();
    m_changed = true;
    return ok;
}
