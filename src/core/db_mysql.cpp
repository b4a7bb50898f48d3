#include "core/db_mysql.h"
#include "core/log_secrets.h"

#include "core/exception.h"

#include <wx/dynlib.h>
#include <wx/log.h>
#include <wx/strconv.h>

#include <memory>
#include <new>
#include <string>

namespace {

// The loaded client library. Defined before the table's holder on purpose:
// statics of one file are destroyed in reverse order, so the table goes
// first and the library is unloaded last.
wxDynamicLibrary s_mysqlLib;

// A column value as text. The library reports each value's byte length, so
// values may hold NUL bytes; a NULL value has no data and becomes empty.
wxString ColumnText(const char* data, unsigned long length)
{
    if (!data || length == 0)
        return wxString();
    return wxString::FromUTF8(data, length);
}

// The library's error text as a program string. The default narrow
// conversion comes first; where it cannot represent the text (a C locale
// meeting UTF-8 from the server), UTF-8 and finally Latin-1 keep the text
// readable instead of losing it.
wxString LibraryText(const char* text)
{
    wxString result(text, *wxConvCurrent);
    if (result.empty())
        result = wxString::FromUTF8(text);
    if (result.empty())
        result = wxString(text, wxConvISO8859_1);
    return result;
}

// Throws the library's error text; an empty text throws nothing and the
// caller goes on. The error number is not part of the message.
void ThrowIfError(const char* text)
{
    if (text && *text)
        throw CCDBException(__TFILE__, __LINE__, wxString(wxT("MySQL Error:")) + LibraryText(text));
}

// Limits of one connection. The statements run through this binding are
// short ones (SHOW, CREATE/DROP DATABASE, GRANT, USE, a small UPDATE);
// dumps are loaded by the client program, not here.
const unsigned int kConnectTimeoutSec = 10;
const unsigned int kReadWriteTimeoutSec = 60;

}  // namespace

orvAutoPtrBase<orvMysqlAPI> orvMysqlAPI::ms_api;

orvMysqlAPI::orvMysqlAPI(const wxDynamicLibrary& lib)
{
    // Each name is looked up exactly as the library exports it; the first
    // missing one ends the construction.
#define ORV_IMPORT_MYSQL(name)                                                          \
    name = reinterpret_cast<decltype(name)>(lib.RawGetSymbol(wxT(#name)));              \
    if (!name)                                                                          \
        throw CCDBException(__TFILE__, __LINE__,                                        \
                            wxString::Format(wxT("Cannot import function - '%s'"), wxT(#name)))

    ORV_IMPORT_MYSQL(mysql_real_connect);
    ORV_IMPORT_MYSQL(mysql_close);
    ORV_IMPORT_MYSQL(mysql_options);
    ORV_IMPORT_MYSQL(mysql_init);
    ORV_IMPORT_MYSQL(mysql_select_db);
    ORV_IMPORT_MYSQL(mysql_query);
    ORV_IMPORT_MYSQL(mysql_store_result);
    ORV_IMPORT_MYSQL(mysql_field_count);
    ORV_IMPORT_MYSQL(mysql_num_fields);
    ORV_IMPORT_MYSQL(mysql_fetch_row);
    ORV_IMPORT_MYSQL(mysql_fetch_lengths);
    ORV_IMPORT_MYSQL(mysql_free_result);
    ORV_IMPORT_MYSQL(mysql_set_character_set);
    ORV_IMPORT_MYSQL(mysql_real_escape_string);
    ORV_IMPORT_MYSQL(mysql_errno);
    ORV_IMPORT_MYSQL(mysql_error);

#undef ORV_IMPORT_MYSQL
}

orvMysqlAPI* orvMysqlAPI::Init(const wxString& path)
{
    if (ms_api.Get())
        return ms_api.Get();

    wxLogMessage("%s", wxString(wxT("Load mysql dll:")) + path);
    // A library left loaded by an earlier attempt whose table could not be
    // built is dropped first: nothing refers to it, and the toolkit's
    // object holds one library at a time.
    if (s_mysqlLib.IsLoaded())
        s_mysqlLib.Unload();
    if (!s_mysqlLib.Load(path, wxDL_NOW))
        throw CCDBException(__TFILE__, __LINE__, wxString(wxT("Cannot load dll: ")) + path);

    ms_api.Reset(new orvMysqlAPI(s_mysqlLib));
    return ms_api.Get();
}

orvMysqlAPI* orvMysqlAPI::Get()
{
    wxASSERT(ms_api.Get() != 0);
    return ms_api.Get();
}

// --- orvDbMySQL ------------------------------------------------------------

orvDbMySQL::orvDbMySQL()
    : m_api(orvMysqlAPI::Get()), m_mysql(), m_connected(false), m_result(nullptr)
{
}

orvDbMySQL::~orvDbMySQL()
{
    Close();
}

orvMysqlAPI* orvDbMySQL::Init(const wxString& path)
{
    return orvMysqlAPI::Init(path);
}

void orvDbMySQL::Connect(const wxString& host, int port, const wxString& user,
                         const wxString& password)
{
    wxASSERT(!m_connected);
    // The password is never logged.
    wxLogMessage(wxT("mysql connect. host:%s port:%d user:%s"), host, port, user);
    const wxScopedCharBuffer hostUtf8 = host.utf8_str();
    // "localhost" would mean the library's Unix socket without the TCP
    // protocol option, which ConnectWith always sets for this form.
    ConnectWith(MYSQL_PROTOCOL_TCP, host.empty() ? nullptr : hostUtf8.data(), port, user,
                password, nullptr);
}

void orvDbMySQL::Connect(const wxString& socketFile, const wxString& user,
                         const wxString& password)
{
    wxASSERT(!m_connected);
    wxLogMessage(wxT("mysql connect. socketfile:%s user:%s"), socketFile, user);
    const wxScopedCharBuffer socketUtf8 = socketFile.utf8_str();
    ConnectWith(MYSQL_PROTOCOL_SOCKET, nullptr, 0, user, password, socketUtf8.data());
}

void orvDbMySQL::ConnectWith(unsigned int protocol, const char* host, int port,
                             const wxString& user, const wxString& password,
                             const char* socketFile)
{
    m_api->mysql_init(&m_mysql);
    m_api->mysql_options(&m_mysql, MYSQL_OPT_PROTOCOL, &protocol);
    // A peer that takes the connection and never answers must not hold the
    // caller (the user-interface thread among them) for good.
    unsigned int connectTimeout = kConnectTimeoutSec;
    unsigned int ioTimeout = kReadWriteTimeoutSec;
    m_api->mysql_options(&m_mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    m_api->mysql_options(&m_mysql, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
    m_api->mysql_options(&m_mysql, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
    // Whatever answers on the port (any server the user names) could ask
    // root's client for a file of this machine with LOAD DATA LOCAL.
    unsigned int localInfile = 0;
    m_api->mysql_options(&m_mysql, MYSQL_OPT_LOCAL_INFILE, &localInfile);

    m_connected = m_api->mysql_real_connect(&m_mysql, host, user.utf8_str(), password.utf8_str(),
                                            nullptr, static_cast<unsigned int>(port), socketFile,
                                            0) != nullptr;
    if (!m_connected) {
        // The initialised handle holds memory of its own, and Close only
        // closes connected handles: release it here, keeping the error
        // text for the exception.
        const std::string error = m_api->mysql_error(&m_mysql);
        m_api->mysql_close(&m_mysql);
        ThrowIfError(error.c_str());
        return;
    }

    if (m_api->mysql_set_character_set(&m_mysql, "utf8") != 0)
        CheckError();
}

void orvDbMySQL::Close()
{
    FreeResult();
    if (m_connected) {
        m_api->mysql_close(&m_mysql);
        m_connected = false;
    }
}

void orvDbMySQL::RequireConnection() const
{
    // A handle that was never connected (or was released after a failed
    // connect) crashes the library instead of failing; refuse it here.
    if (!m_connected)
        throw CCDBException(__TFILE__, __LINE__, wxT("Not connected to the MySQL server"));
}

void orvDbMySQL::CheckError()
{
    ThrowIfError(m_api->mysql_error(&m_mysql));
}

MYSQL_RES* orvDbMySQL::InternaExecute(const wxString& sql)
{
    // Checked first so that a long statement is not copied into a message
    // that nobody would see.
    if (wxLog::IsLevelEnabled(wxLOG_Info, wxLOG_COMPONENT) && wxLog::GetVerbose())
        wxLogInfo("%s", orvMaskLogSecrets(wxString(wxT("Run SQL: ")) + sql));

    RequireConnection();
    if (m_api->mysql_query(&m_mysql, sql.utf8_str()) != 0)
        CheckError();
    return m_api->mysql_store_result(&m_mysql);
}

namespace {

// Frees a statement's own result on every way out, exceptions included.
class orvResultGuard {
public:
    orvResultGuard(orvMysqlAPI* api, MYSQL_RES* res) : m_api(api), m_res(res) {}
    ~orvResultGuard()
    {
        if (m_res)
            m_api->mysql_free_result(m_res);
    }
    orvResultGuard(const orvResultGuard&) = delete;
    orvResultGuard& operator=(const orvResultGuard&) = delete;

private:
    orvMysqlAPI* m_api;
    MYSQL_RES* m_res;
};

}  // namespace

void orvDbMySQL::Execute(const wxString& sql)
{
    orvResultGuard guard(m_api, InternaExecute(sql));
}

void orvDbMySQL::Query(const wxString& sql)
{
    FreeResult();
    m_result = InternaExecute(sql);
    if (!m_result)
        CheckError();
}

bool orvDbMySQL::FetchRow(wxArrayString* row)
{
    wxASSERT(row);
    if (!m_result)
        throw CCDBException(__TFILE__, __LINE__, wxT("No query data to fetch from"));

    row->Empty();
    const unsigned int numFields = m_api->mysql_num_fields(m_result);
    MYSQL_ROW data = m_api->mysql_fetch_row(m_result);
    if (!data)
        return false;
    const unsigned long* lengths = m_api->mysql_fetch_lengths(m_result);
    for (unsigned int i = 0; i < numFields; ++i)
        row->Add(ColumnText(data[i], lengths[i]));
    return true;
}

void orvDbMySQL::FreeResult()
{
    if (m_result) {
        m_api->mysql_free_result(m_result);
        m_result = nullptr;
    }
}

bool orvDbMySQL::FetchOne(const wxString& sql, wxString* value)
{
    return FetchFirstRow(sql, value, nullptr);
}

bool orvDbMySQL::FetchOneRow(const wxString& sql, wxArrayString* res)
{
    wxASSERT(res != 0);
    return FetchFirstRow(sql, nullptr, res);
}

bool orvDbMySQL::FetchFirstRow(const wxString& sql, wxString* first, wxArrayString* all)
{
    MYSQL_RES* res = InternaExecute(sql);
    if (res) {
        orvResultGuard guard(m_api, res);
        const unsigned int numFields = m_api->mysql_num_fields(res);
        wxASSERT(numFields > 0);
        MYSQL_ROW data = m_api->mysql_fetch_row(res);
        if (!data)
            return false;
        const unsigned long* lengths = m_api->mysql_fetch_lengths(res);
        if (first)
            *first = ColumnText(data[0], lengths[0]);
        if (all) {
            all->Empty();
            for (unsigned int i = 0; i < numFields; ++i)
                all->Add(ColumnText(data[i], lengths[i]));
        }
        return true;
    }

    // No result: either the statement has no result set at all, or storing
    // it failed, which the error number tells apart.
    if (m_api->mysql_errno(&m_mysql) == 0)
        throw CCDBException(__TFILE__, __LINE__, wxT("Query returned no data"));
    CheckError();
    return false;
}

wxString orvDbMySQL::EscapeString(const wxString& text)
{
    RequireConnection();
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const size_t n = utf8.length();
    // The library's worst case: every byte escaped, plus the terminator.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[2 * n + 1]);
    if (!buffer)
        throw CCDBException(__TFILE__, __LINE__, wxT("Out of memory"));
    const unsigned long written =
        m_api->mysql_real_escape_string(&m_mysql, buffer.get(), utf8.data(), n);
    return wxString::FromUTF8(buffer.get(), written);
}
