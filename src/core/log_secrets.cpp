#include "core/log_secrets.h"

#include <algorithm>

const wxChar* const ORV_LOG_SECRET_MASK = wxT("********");

namespace {

// The live scopes of this thread, innermost last. A plain vector of
// pointers: scopes live on this thread's stack and never leave it, so no
// lock is needed.
thread_local std::vector<const orvLogSecretScope*> t_scopes;

}  // namespace

orvLogSecretScope::orvLogSecretScope()
{
    t_scopes.push_back(this);
}

orvLogSecretScope::orvLogSecretScope(const wxString& secret) : orvLogSecretScope()
{
    Add(secret);
}

orvLogSecretScope::~orvLogSecretScope()
{
    // Normally the innermost; searched from the back in case scopes were
    // ended out of order (two scopes held by one object, say).
    const auto it = std::find(t_scopes.rbegin(), t_scopes.rend(), this);
    if (it != t_scopes.rend())
        t_scopes.erase(std::next(it).base());
}

void orvLogSecretScope::Add(const wxString& secret)
{
    if (!secret.empty())
        m_secrets.push_back(secret);
}

wxString orvMaskLogSecrets(const wxString& text)
{
    if (t_scopes.empty() || text.empty())
        return text;

    // Mark every character that belongs to any occurrence of any secret,
    // then replace each run of marked characters by one mask. Replacing
    // secret by secret instead would let a secret that overlaps another
    // occurrence keep part of itself, and a secret that looks like the mask
    // would grow it.
    std::vector<bool> covered(text.length(), false);
    bool any = false;
    for (const orvLogSecretScope* scope : t_scopes) {
        for (const wxString& secret : scope->m_secrets) {
            size_t pos = text.find(secret);
            while (pos != wxString::npos) {
                std::fill(covered.begin() + pos, covered.begin() + pos + secret.length(), true);
                any = true;
                pos = text.find(secret, pos + 1);
            }
        }
    }
    if (!any)
        return text;

    wxString masked;
    masked.reserve(text.length());
    size_t i = 0;
    while (i < text.length()) {
        if (!covered[i]) {
            masked += text[i];
            ++i;
            continue;
        }
        masked += ORV_LOG_SECRET_MASK;
        while (i < text.length() && covered[i])
            ++i;
    }
    return masked;
}
