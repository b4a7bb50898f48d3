// orvSiteManager: the site databases on the stack's own MySQL server, and
// the connection guard that keeps the manager's one connection open for
// exactly one operation.
//
// Names go into two kinds of places. In a string literal (SHOW DATABASES
// LIKE) a name is a pattern: its "\", "_" and "%" are escaped for LIKE and
// the result for the literal, so the test matches the name exactly. In a
// backquoted identifier a name is quoted as an identifier: only a backquote
// is special there and it is doubled, so no name can end the identifier
// early; the literal escaping is not applied there, as it would put its
// backslashes into the name itself.
#include "sites/site_mgr.h"

#include "core/exception.h"
#include "core/utils.h"

#include <wx/log.h>

namespace {

const wxChar* const kUsersQuery = wxT("SELECT name, pass, mail FROM users WHERE uid=1");

}  // namespace

// --- connection guard --------------------------------------------------------

orvDbConnGuard::orvDbConnGuard(orvSiteManager& siteMgr) : m_siteMgr(siteMgr), m_ownsConnection(false)
{
    if (!m_siteMgr.m_db.IsConnected()) {
        m_siteMgr.ConnectDb();
        m_ownsConnection = true;
    }
}

orvDbConnGuard::~orvDbConnGuard()
{
    if (m_ownsConnection)
        m_siteMgr.DisconnectDb();
}

// --- connection --------------------------------------------------------------

void orvSiteManager::ConnectDb()
{
    // The port is read now: the settings may have changed it since start-up.
    const int port = orvConfig::Get().GetDynamic().services.mysqlPort;
    m_db.Connect(wxEmptyString, port, wxT("root"), wxEmptyString);
}

void orvSiteManager::DisconnectDb()
{
    m_db.Close();
}

bool orvSiteManager::IsDbServerRunning() const
{
    return CCUtil::IsPortInUse(orvConfig::Get().GetDynamic().services.mysqlPort);
}

// --- names in statements -----------------------------------------------------

wxString orvSiteManager::QuoteIdentifier(const wxString& name)
{
    wxString quoted(name);
    quoted.Replace(wxT("`"), wxT("``"));
    return quoted;
}

wxString orvSiteManager::LikePattern(const wxString& name)
{
    wxString pattern;
    for (wxString::const_iterator it = name.begin(); it != name.end(); ++it) {
        if (*it == wxT('\\') || *it == wxT('_') || *it == wxT('%'))
            pattern += wxT('\\');
        pattern += *it;
    }
    return m_db.EscapeString(pattern);
}

// --- operations --------------------------------------------------------------

bool orvSiteManager::DatabaseExists(const wxString& name)
{
    orvDbConnGuard guard(*this);
    return m_db.FetchOne(wxString::Format(wxT("SHOW DATABASES LIKE '%s'"), LikePattern(name)));
}

void orvSiteManager::CreateDatabase(const wxString& name)
{
    m_db.Execute(wxString::Format(wxT("CREATE DATABASE `%s`"), QuoteIdentifier(name)));
    m_db.Execute(wxString::Format(wxT("GRANT ALL PRIVILEGES ON `%s`.* TO `%s`@'localhost' IDENTIFIED BY '%s'"),
                                  QuoteIdentifier(name), QuoteIdentifier(m_dbUser),
                                  m_db.EscapeString(m_dbPassword)));
    m_db.Execute(wxT("FLUSH PRIVILEGES"));
}

void orvSiteManager::DropDatabase(const wxString& name)
{
    if (DatabaseExists(name))
        m_db.Execute(wxString::Format(wxT("DROP DATABASE `%s`"), QuoteIdentifier(name)));
}

bool orvSiteManager::IsSiteDbEmpty(const wxString& host)
{
    // No connection attempt while nothing listens on the port.
    if (!SiteExists(host) || !IsDbServerRunning())
        return false;

    orvSiteInfo site;
    GetSiteByHost(host, &site);
    orvDbConnGuard guard(*this);
    if (!DatabaseExists(site.dbName))
        return false;
    m_db.Execute(wxString::Format(wxT("USE `%s`"), QuoteIdentifier(site.dbName)));
    return !m_db.FetchOne(wxT("SHOW TABLES"));
}

void orvSiteManager::SetUserPassword(const wxString& host, int uid, const wxString& hash, bool isHash)
{
    orvSiteInfo site;
    GetSiteByHost(host, &site);
    orvDbConnGuard guard(*this);
    // Always a hash as Drupal stores it, written unchanged.
    wxASSERT_MSG(isHash == true, wxT("isHash == true"));
    m_db.Execute(wxString::Format(wxT("USE `%s`"), QuoteIdentifier(site.dbName)));
    m_db.Execute(wxString::Format(wxT("UPDATE users SET pass='%s' WHERE uid=%d"), m_db.EscapeString(hash), uid));
}

void orvSiteManager::GetLatestCreatedSiteWInfo(orvSiteWInfo* info)
{
    wxASSERT_MSG(info != 0, wxT("info != 0"));

    const wxString latest = GetLatestCreatedSite();
    orvSiteInfo site;
    GetSiteByHost(latest, &site);
    orvDbConnGuard guard(*this);
    if (latest == DefaultHost) {
        ReadAdministrator(site.dbName, info);
        return;
    }
    // A latest-created site whose administrator cannot be read, for any
    // reason (its database gone, a setup script that failed before it made
    // the users table or user 1), gives way to the default site, whose
    // database is not tested: one failed site must not keep every later
    // site from being made.
    wxString why;
    try {
        if (m_db.FetchOne(wxString::Format(wxT("SHOW DATABASES LIKE '%s'"), LikePattern(site.dbName)))) {
            ReadAdministrator(site.dbName, info);
            return;
        }
        why = wxString::Format(wxT("its database '%s' does not exist"), site.dbName);
    } catch (const CCExceptionBase& e) {
        why = e.GetMessage();
    }
    wxLogMessage(wxT("The administrator of the latest created site '%s' cannot be read (%s): the details of the ")
                     wxT("default site's administrator are taken instead"),
                 latest, why);
    GetSiteByHost(DefaultHost, &site);
    ReadAdministrator(site.dbName, info);
}

void orvSiteManager::ReadAdministrator(const wxString& dbName, orvSiteWInfo* info)
{
    m_db.Execute(wxString::Format(wxT("USE `%s`"), QuoteIdentifier(dbName)));
    wxArrayString row;
    if (!m_db.FetchOneRow(kUsersQuery, &row))
        throw CCSiteMgrException(__TFILE__, __LINE__, wxT("User with uid=1 not found"));
    info->username = row[0];
    info->password = row[1];
    info->email = row[2];
}
