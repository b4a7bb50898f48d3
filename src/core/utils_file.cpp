// CCUtil's text files, regular-expression edits, directory trees and paths
// beside the executable. Every configuration, site, hosts and pid file the
// program edits is read and written through ReadTextFile/WriteTextFile.
#include "core/exception.h"
#include "core/utils.h"
#include "platform/descriptors.h"
#include "platform/folder_trees.h"
#include "platform/safe_files.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/stdpaths.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// The replacement text for one match: "&" and "\0" are the whole match,
// "\N" (any number of digits) group N, a backslash before anything else
// makes that character literal. A group that took no part in the match, or
// does not exist, gives nothing.
wxString ExpandReplacement(const wxRegEx& re, const wxString& subject, const wxString& replacement)
{
    const size_t groups = re.GetMatchCount();
    auto group = [&](size_t index) -> wxString {
        size_t start = 0, len = 0;
        if (index >= groups || !re.GetMatch(&start, &len, index) || start == size_t(-1) ||
            start > subject.length())
            return wxString();
        return subject.substr(start, len);
    };

    wxString out;
    for (size_t i = 0; i < replacement.length(); ++i) {
        wxUniChar ch = replacement[i];
        if (ch == wxT('&')) {
            out += group(0);
        } else if (ch == wxT('\\') && i + 1 < replacement.length()) {
            wxUniChar next = replacement[++i];
            if (next >= wxT('0') && next <= wxT('9')) {
                size_t index = 0;
                while (i < replacement.length() && replacement[i] >= wxT('0') && replacement[i] <= wxT('9') &&
                       index < 1000) {
                    index = index * 10 + size_t(replacement[i].GetValue() - wxT('0'));
                    ++i;
                }
                --i;
                out += group(index);
            } else {
                out += next;
            }
        } else {
            // A lone backslash at the very end stays as it is.
            out += ch;
        }
    }
    return out;
}

// The pattern with every negated bracket expression kept within a line:
// "[^:]" becomes "[^:\n]". Newline-sensitive matching has always meant
// that neither "." nor "[^...]" crosses a line end; the PCRE back end of
// the toolkit honours that for "." only, and a pattern such as
// "ServerName\s+([^:]+):(\d+)" would otherwise run on into the next lines
// of a configuration file when a line has no port.
wxString ConfineNegatedClasses(const wxString& pattern)
{
    const size_t n = pattern.length();
    wxString out;
    out.reserve(n + 8);
    size_t i = 0;
    while (i < n) {
        wxUniChar ch = pattern[i];
        if (ch == wxT('\\')) {
            out += ch;
            if (i + 1 < n)
                out += pattern[i + 1];
            i += 2;
            continue;
        }
        if (ch != wxT('[')) {
            out += ch;
            ++i;
            continue;
        }

        // A bracket expression: find its closing "]". A "]" right after
        // "[" or "[^" is a member; so are escaped characters and POSIX
        // classes such as "[:alpha:]".
        size_t j = i + 1;
        bool negated = j < n && pattern[j] == wxT('^');
        if (negated)
            ++j;
        if (j < n && pattern[j] == wxT(']'))
            ++j;
        bool closed = false;
        while (j < n) {
            wxUniChar c = pattern[j];
            if (c == wxT(']')) {
                closed = true;
                break;
            }
            if (c == wxT('\\')) {
                j += 2;
                continue;
            }
            if (c == wxT('[') && j + 1 < n &&
                (pattern[j + 1] == wxT(':') || pattern[j + 1] == wxT('=') || pattern[j + 1] == wxT('.'))) {
                size_t end = pattern.find(wxString(pattern[j + 1]) + wxT("]"), j + 2);
                if (end == wxString::npos)
                    break;
                j = end + 2;
                continue;
            }
            ++j;
        }
        if (!closed) {
            // Malformed: left for the compiler to report.
            out += pattern.substr(i);
            break;
        }
        out += pattern.substr(i, j - i);
        if (negated)
            out += wxT("\\n");
        out += wxT(']');
        i = j + 1;
    }
    return out;
}

// Replaces every match of re in text and returns how many there were.
//
// The toolkit's own Replace is not used: with its PCRE back end it never
// gets past an empty match (the loop grows the result until memory runs
// out), and after a match that ends at a line start it forbids "^" there.
// Each search here starts at the end of the previous match; "^" is allowed
// at that point only where a line really starts.
int ReplaceAllMatches(const wxRegEx& re, wxString& text, const wxString& replacement, bool newlineSensitive)
{
    const size_t len = text.length();
    wxString result;
    size_t pos = 0;
    int count = 0;
    while (pos <= len) {
        bool lineStart = pos == 0 || (newlineSensitive && text[pos - 1] == wxT('\n'));
        wxString rest = text.substr(pos);
        if (!re.Matches(rest, lineStart ? 0 : wxRE_NOTBOL))
            break;
        size_t start = 0, mlen = 0;
        if (!re.GetMatch(&start, &mlen, 0) || start > rest.length())
            break;
        result.append(rest, 0, start);
        result += ExpandReplacement(re, rest, replacement);
        ++count;
        pos += start + mlen;
        if (mlen == 0) {
            // An empty match would be found again at the same place: copy
            // one character and search on after it.
            if (pos < len)
                result += text[pos];
            ++pos;
        }
    }
    if (count == 0)
        return 0;
    if (pos < len)
        result.append(text, pos, wxString::npos);
    text = result;
    return count;
}

// "Cannot read file - " / "Cannot write file - " and the path, with the
// reason on a line of its own: the refusal of a file where other users can
// write, or the system's.
wxString FileError(const wxChar* what, const wxString& path, int err)
{
    return what + path + wxT("\n") + orvFailureReason(err);
}

// The text of the file open as fd (taken over and closed), at path;
// inOthersTree when another user can change the way to it.
wxString ReadOpenTextFile(int fd, const wxString& path, const wxMBConv& conv, bool inOthersTree)
{
    const orvFd file(fd);
    // Where another user can change the way to it, its length is judged
    // before anything is allocated for it: a file of theirs may be
    // gigabytes of nothing on no disk blocks, and its text takes some nine
    // bytes of memory for each of its bytes. Root's own files (the hosts
    // file, which block lists make long) are read whatever their length.
    std::string bytes;
    off_t size = 0;
    const int err = orvReadWhole(file.Get(), &bytes, &size, inOthersTree ? orvMaxTextFileSize : SIZE_MAX);
    if (err == EFBIG)
        throw CCException(__TFILE__, __LINE__,
                          wxString::Format(wxT("Cannot read file - %s\nIt is %lld bytes long; the panel reads no ")
                                               wxT("text file over %llu bytes."),
                                           path, static_cast<long long>(size),
                                           static_cast<unsigned long long>(orvMaxTextFileSize)));
    if (err != 0)
        throw CCException(__TFILE__, __LINE__, FileError(wxT("Cannot read file - "), path, err));
    if (bytes.empty())
        return wxString();

    size_t chars = conv.ToWChar(nullptr, 0, bytes.data(), bytes.size());
    if (chars == wxCONV_FAILED)
        throw CCException(__TFILE__, __LINE__, wxT("Encoding error in - ") + path);

    std::vector<wchar_t> wide(chars + 1, L'\0');
    if (conv.ToWChar(wide.data(), chars, bytes.data(), bytes.size()) == wxCONV_FAILED)
        throw CCException(__TFILE__, __LINE__, wxT("Encoding error in - ") + path);
    wide[chars] = L'\0';
    std::string().swap(bytes);
    // The text ends at the first zero character.
    return wxString(wide.data());
}

// The bytes text is written as, up to its first zero character.
std::vector<char> TextFileBytes(const wxString& text, const wxMBConv& conv)
{
    size_t zero = text.find(wxT('\0'));
    const wxString body = zero == wxString::npos ? text : text.substr(0, zero);

    // Convert before the file is touched, so that a failure leaves it as it
    // was. The round trip catches a converter that would put a substitute
    // character in place of one it cannot hold instead of failing.
    std::vector<char> bytes;
    if (!body.empty()) {
        const wxWCharBuffer wide = body.wc_str();
        size_t n = conv.FromWChar(nullptr, 0, wide.data(), body.length());
        if (n == wxCONV_FAILED)
            throw CCException(__TFILE__, __LINE__, wxT("conversion failed"));
        bytes.resize(n + 4, '\0');
        if (conv.FromWChar(bytes.data(), bytes.size(), wide.data(), body.length()) == wxCONV_FAILED)
            throw CCException(__TFILE__, __LINE__, wxT("conversion failed"));
        bytes.resize(n);
        size_t back = conv.ToWChar(nullptr, 0, bytes.data(), bytes.size());
        std::vector<wchar_t> check(back == wxCONV_FAILED ? 1 : back + 1, L'\0');
        if (back == wxCONV_FAILED || conv.ToWChar(check.data(), back, bytes.data(), bytes.size()) == wxCONV_FAILED ||
            wxString(check.data(), back) != body)
            throw CCException(__TFILE__, __LINE__, wxT("conversion failed"));
    }
    return bytes;
}

// The text of the file at path, through file, a walk to it: false when
// skipMissing and there is no such file.
bool ReadThrough(const orvFileInFolder& file, const wxString& path, const wxMBConv& conv, bool skipMissing,
                 wxString* text)
{
    bool inOthersTree = false;
    const int fd = file.OpenToRead(&inOthersTree);
    if (fd < 0 && skipMissing && errno == ENOENT)
        return false;
    if (fd < 0)
        throw CCException(__TFILE__, __LINE__, FileError(wxT("Cannot read file - "), path, errno));
    *text = ReadOpenTextFile(fd, path, conv, inOthersTree);
    return true;
}

// "Cannot write file - " and the path with the reason, for err other than 0.
void CheckWritten(const wxString& path, int err)
{
    if (err != 0)
        throw CCException(__TFILE__, __LINE__, FileError(wxT("Cannot write file - "), path, err));
}

}  // namespace

wxString CCUtil::ReadTextFile(const wxString& path, const wxMBConv& conv)
{
    // Opened through the folders above it, never through a link that
    // somebody who can write in a codebase put there.
    const orvFileInFolder file(path);
    wxString text;
    ReadThrough(file, path, conv, false, &text);
    return text;
}

void CCUtil::WriteTextFile(const wxString& path, const wxString& text, const wxMBConv& conv)
{
    // Converted before the file is touched. Written whole beside the old
    // file and put in its place, with the old file's mode (a read-only file
    // stays read-only): a full disk or a kill half-way leaves the old
    // contents.
    const std::vector<char> bytes = TextFileBytes(text, conv);
    CheckWritten(path, orvReplaceFile(path, bytes.data(), bytes.size()));
}

bool CCUtil::EditTextFile(const wxString& path, const wxMBConv& conv, const std::function<void(wxString&)>& edit,
                          bool skipMissing)
{
    const orvFileInFolder file(path);
    wxString text;
    if (!ReadThrough(file, path, conv, skipMissing, &text))
        return false;
    edit(text);
    const std::vector<char> bytes = TextFileBytes(text, conv);
    CheckWritten(path, file.Replace(bytes.data(), bytes.size()));
    return true;
}

bool CCUtil::ReplaceRegex(wxString& text, const wxString& pattern, const wxString& replacement)
{
    // An invalid pattern is reported by the toolkit's own error line only.
    wxRegEx re;
    if (!re.Compile(ConfineNegatedClasses(pattern), wxRE_ADVANCED | wxRE_NEWLINE))
        return false;
    return ReplaceAllMatches(re, text, replacement, true) > 0;
}

void CCUtil::ReplaceRegexInFile(const wxString& path, const wxString& pattern, const wxString& replacement)
{
    // These edit the servers' configuration files a line at a time: a
    // replacement never adds a line of its own.
    CheckConfValue(replacement, 0, path);
    wxString text = ReadTextFile(path, wxConvISO8859_1);
    if (ReplaceRegex(text, pattern, replacement))
        WriteTextFile(path, text, wxConvISO8859_1);
}

void CCUtil::ReplaceInFile(const wxString& path, const wxArrayString& regex, const wxArrayString& repl)
{
    wxASSERT_MSG(regex.Count() == repl.Count(), wxT("regex.Count() == repl.Count()"));
    for (const wxString& r : repl)
        CheckConfValue(r, 0, path);

    wxString text = ReadTextFile(path, wxConvISO8859_1);
    size_t count = regex.Count() < repl.Count() ? regex.Count() : repl.Count();
    for (size_t i = 0; i < count; ++i)
        ReplaceRegex(text, regex[i], repl[i]);
    // Written back even when nothing matched: callers rely on the file
    // being rewritten by this call.
    WriteTextFile(path, text, wxConvISO8859_1);
}

wxString CCUtil::EscapeRegex(const wxString& text)
{
    static const wxString special = wxT("!$()*+.:<=>?[\\]^{|}");
    wxString out;
    out.reserve(text.length() * 2);
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        wxUniChar ch = *it;
        if (ch == wxT('\0')) {
            out += wxT("\\000");
        } else {
            if (special.find(ch) != wxString::npos)
                out += wxT('\\');
            out += ch;
        }
    }
    return out;
}

bool CCUtil::RmDir(const wxString& path)
{
    wxString target = path;
    if (target.EndsWith(wxT("/")))
        target.RemoveLast();
    // Never the root: "/" or "//" would otherwise end up here.
    if (target.empty() || target.find_first_not_of(wxT('/')) == wxString::npos)
        return false;

    // A recursive delete of our own: links are removed, never followed, and
    // nothing goes to a trash folder.
    return orvRemoveTree(target) == 0;
}

bool CCUtil::CopyDir(const wxString& src, const wxString& dest)
{
    return orvCopyTree(src, dest) == 0;
}

// A look only: callers read the file through the folder walk
// (ReadTextFile) or hand the path to a program that runs with its own rights.
bool orvIsFileReadable(const wxString& path)
{
    return wxFileName::FileExists(path) && wxFileName::IsFileReadable(path);
}

wxString CCUtil::GetAppFilePath(const wxString& name)
{
    wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    wxFileName file(exe.GetPath(wxPATH_GET_VOLUME) + wxFILE_SEP_PATH + name);
    // Every rule except letter case: file names on this system are
    // case-sensitive.
    file.Normalize(wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE |
                   wxPATH_NORM_LONG | wxPATH_NORM_SHORTCUT);
    return file.GetFullPath();
}

wxString CCUtil::GetNormalizedExePath()
{
    wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    exe.Normalize(wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE |
                  wxPATH_NORM_LONG | wxPATH_NORM_SHORTCUT | wxPATH_NORM_CASE);
    // The case rule does nothing on a case-sensitive system; the result is
    // lower-cased all the same, as the single-instance name is built from it.
    return exe.GetFullPath().Lower();
}
