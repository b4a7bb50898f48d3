// orvFileConfig: the INI file class behind static.ini and dynamic.ini.
//
// It is the toolkit's wxFileConfig opened on one local file, with values
// stored exactly as written (no escape characters, no quoting). The file is
// read as UTF-8 (a byte-order mark is skipped) and, only when something was
// written or deleted through the object, written back by the destructor as
// UTF-8 without a byte-order mark and with CR LF line ends. The write goes
// through orvReplaceFile (a new file beside it that keeps the old one's mode,
// owner and group), so a failed write leaves the old file as it was;
// failures are logged at error level (and thrown by Commit). A key or value
// with a line break or another control character is refused (CCException)
// when it is written: the file has no escapes.
// Values read back exactly as they were written, unless the file is opened
// with its environment variables expanded (orvExpandEnvVars): static.ini,
// the stack's own description, is read that way. dynamic.ini is not: it
// holds names the program wrote, some of them chosen in dialogs (a folder
// named "x%TOKEN%" by whoever made it), and a value must not turn into the
// panel's environment when it is read back and written out again.
//
// Used by the configuration records (core/cfg.h): loading both files,
// saving dynamic.ini and the "registry" group operations. Each user opens
// its own object and closes it when done; one object is not shared between
// threads.
#pragma once

#include <wx/fileconf.h>
#include <wx/strconv.h>
#include <wx/string.h>

// Replaces environment variables written as %NAME%, $NAME, ${NAME} or
// $(NAME) by their values. NAME is made of ASCII letters, digits and "_".
// A variable that is not set, and a form that is not complete (no closing
// bracket or percent sign, no name), stay as written. A backslash right
// before "%" or "$" is dropped and keeps that character literal; any other
// backslash is kept.
wxString orvExpandEnvVars(const wxString& text);

// UTF-8 that skips a leading byte-order mark when decoding. Encoding never
// writes one.
class orvUtf8NoBomConv : public wxMBConvUTF8 {
public:
    size_t ToWChar(wchar_t* dst, size_t dstLen, const char* src,
                   size_t srcLen = wxNO_LEN) const override;
    wxMBConv* Clone() const override { return new orvUtf8NoBomConv(*this); }
    // Not plain UTF-8 for the toolkit's shortcuts: the mark must go through
    // ToWChar.
    bool IsUTF8() const override { return false; }
};

namespace orvcfg_detail {

// First base of orvFileConfig, so that it is built before wxFileConfig
// parses the file. It checks whether an existing file can be read and
// decoded (a file that could not be read must never be overwritten) and,
// while the toolkit parses, turns the parser's own assertions into ignored
// malformed lines: a key line without a name or a group header that occurs
// twice would otherwise stop a GUI program in an assertion box.
class FileConfigLoadGuard {
protected:
    explicit FileConfigLoadGuard(const wxString& path);
    ~FileConfigLoadGuard();
    // Called once the toolkit has parsed the file.
    void EndLoad();

    bool m_loadFailed;

private:
    bool m_guarding;
};

}  // namespace orvcfg_detail

class orvFileConfig : private orvcfg_detail::FileConfigLoadGuard, public wxFileConfig {
public:
    // How the values read.
    enum ValueReading {
        ReadAsWritten,  // byte for byte what the file holds
        ReadExpanded,   // with environment variables expanded
    };

    // Opens the file at path (made absolute against the current folder).
    // A missing file gives an empty configuration and is created by the
    // first write.
    explicit orvFileConfig(const wxString& path, ValueReading reading = ReadAsWritten);
    // Writes the file back when something was written or deleted.
    ~orvFileConfig() override;

    orvFileConfig(const orvFileConfig&) = delete;
    orvFileConfig& operator=(const orvFileConfig&) = delete;

    const wxString& GetFilePath() const { return m_path; }
    // Whether an existing file could not be read or was not UTF-8 (it then
    // reads as empty and is never written).
    bool IsLoadFailed() const { return m_loadFailed; }
    // Whether anything was written or deleted since the file was read or
    // last flushed.
    bool IsChanged() const { return m_changed; }

    // Writes the file now if it changed; false when the write failed.
    bool Flush(bool currentOnly = false) override;
    // Flush, for a caller that must know: throws CCException ("Cannot write
    // file - " and the path, then the reason on a line of its own) when the
    // file could not be written, and drops the changes (the destructor does
    // not try again).
    void Commit();
    // Forgets the changes made through this object: nothing is written.
    void Discard() { m_changed = false; }

    bool RenameEntry(const wxString& oldName, const wxString& newName) override;
    bool RenameGroup(const wxString& oldName, const wxString& newName) override;
    bool DeleteEntry(const wxString& key, bool groupIfEmptyAlso = true) override;
    bool DeleteGroup(const wxString& key) override;
    bool DeleteAll() override;

protected:
    bool DoReadString(const wxString& key, wxString* value) const override;
    bool DoWriteString(const wxString& key, const wxString& value) override;

private:
    bool WriteFile();
    // Throws CCException when text holds a line break or another control
    // character: the file has no escapes, so such a text cannot be written
    // as it is.
    void RequireOneLine(const wxString& text) const;

    wxString m_path;
    ValueReading m_reading;
    bool m_changed = false;
    // Why the last write failed, in the user's words.
    wxString m_failure;
};
