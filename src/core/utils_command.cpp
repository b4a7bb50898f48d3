#include "core/utils.h"

#include <wx/debug.h>

orvICommand* orvICommand::Clone() const
{
    wxASSERT(false);
    return nullptr;
}
