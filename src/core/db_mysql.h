// The MySQL client binding.
//
// The stack ships its own MySQL client library ("libmysql.so" in the first
// PHP folder, a link to MariaDB's libmariadb.so.3). It is not linked into the
// program: orvMysqlAPI loads it once per process at start-up and looks its
// functions up by name into a table. orvDbMySQL is one connection over that
// table: connect over TCP or through a socket file, run statements, read
// results row by row, escape text for SQL literals. Failures are thrown as
// CCDBException; those reported by the server or the library read
// "MySQL Error:" followed by the library's text. A connection waits at most
// 10 s for the server's greeting and 60 s for any one read or write, and
// never sends a local file (LOAD DATA LOCAL is off).
//
// Site management uses it as the MySQL root user to create, fill and drop
// site databases; the import dialog lists the databases of another server.
// A connection object is used by one thread at a time; the table is built on
// the user-interface thread before any connection exists and only read later.
#pragma once

#include "core/autoptr.h"

#include <wx/arrstr.h>
#include <wx/string.h>

// Only the types and declarations of the client library's public header are
// used; the library itself is never linked.
#include <mariadb/mysql.h>

class wxDynamicLibrary;

// The client library's functions, resolved by name in this order.
class orvMysqlAPI {
public:
    // Resolves the sixteen functions from a loaded library; throws
    // CCDBException naming the first one that is missing.
    explicit orvMysqlAPI(const wxDynamicLibrary& lib);

    // Loads the library at path and builds the table, once per process; a
    // later call returns the existing table and ignores its path.
    static orvMysqlAPI* Init(const wxString& path);
    // The table built by Init (asserts that there is one).
    static orvMysqlAPI* Get();

    decltype(&::mysql_real_connect) mysql_real_connect;
    decltype(&::mysql_close) mysql_close;
    decltype(&::mysql_options) mysql_options;
    decltype(&::mysql_init) mysql_init;
    decltype(&::mysql_select_db) mysql_select_db;
    decltype(&::mysql_query) mysql_query;
    decltype(&::mysql_store_result) mysql_store_result;
    decltype(&::mysql_field_count) mysql_field_count;
    decltype(&::mysql_num_fields) mysql_num_fields;
    decltype(&::mysql_fetch_row) mysql_fetch_row;
    decltype(&::mysql_fetch_lengths) mysql_fetch_lengths;
    decltype(&::mysql_free_result) mysql_free_result;
    decltype(&::mysql_set_character_set) mysql_set_character_set;
    decltype(&::mysql_real_escape_string) mysql_real_escape_string;
    decltype(&::mysql_errno) mysql_errno;
    decltype(&::mysql_error) mysql_error;

private:
    static orvAutoPtrBase<orvMysqlAPI> ms_api;
};

// One connection to a MySQL server.
class orvDbMySQL {
public:
    // The table must have been built (orvMysqlAPI::Init).
    orvDbMySQL();
    ~orvDbMySQL();

    orvDbMySQL(const orvDbMySQL&) = delete;
    orvDbMySQL& operator=(const orvDbMySQL&) = delete;

    // Same as orvMysqlAPI::Init.
    static orvMysqlAPI* Init(const wxString& path);

    // TCP connection; an empty host lets the library use its default host.
    void Connect(const wxString& host, int port, const wxString& user, const wxString& password);
    // Connection through the named socket file.
    void Connect(const wxString& socketFile, const wxString& user, const wxString& password);
    bool IsConnected() const { return m_connected; }
    // Frees the pending result and closes the connection; harmless when
    // nothing is open.
    void Close();

    // Statements and EscapeString need a connection; without one they throw
    // "Not connected to the MySQL server".

    // Runs a statement and discards whatever result it produced; the
    // pending result of Query is left alone.
    void Execute(const wxString& sql);
    // Runs a statement and keeps its result for FetchRow (replacing the
    // previous one). A statement without a result set leaves none.
    void Query(const wxString& sql);
    // The next row of the pending result; false after the last row, and
    // again on every further call while the result is pending.
    bool FetchRow(wxArrayString* row);
    void FreeResult();

    // First column of the first row of the statement's result; false (value
    // untouched) when there is no row. A statement without a result set
    // throws "Query returned no data".
    bool FetchOne(const wxString& sql, wxString* value = nullptr);
    // First row of the statement's result, all columns; as FetchOne.
    bool FetchOneRow(const wxString& sql, wxArrayString* res);

    // The text escaped for use inside an SQL string literal on this
    // connection.
    wxString EscapeString(const wxString& text);

protected:
    // Runs the statement; returns its stored result, or null for a
    // statement without a result set.
    MYSQL_RES* InternaExecute(const wxString& sql);
    // Throws the library's error text, if there is one.
    void CheckError();

private:
    void ConnectWith(unsigned int protocol, const char* host, int port, const wxString& user,
                     const wxString& password, const char* socketFile);
    // Throws unless connected: the library needs a connected handle.
    void RequireConnection() const;
    // The common part of FetchOne (first column) and FetchOneRow (all).
    bool FetchFirstRow(const wxString& sql, wxString* first, wxArrayString* all);

    orvMysqlAPI* m_api;
    MYSQL m_mysql;
    bool m_connected;
    MYSQL_RES* m_result;
};
