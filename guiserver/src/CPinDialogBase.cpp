/*
 * Builds the vertical main sizer and, once a subclass calls addTriesRow, the tries row inside it.
 * The row's pointers stay null until then, so setTriesLeft and isTriesRowShown need that call
 * first.
 */
#include "CPinDialogBase.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "DialogLayout.h"
#include "PinRules.h"

using DialogLayout::kBorder;

CPinDialogBase::CPinDialogBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style), m_triesSizer(nullptr), m_triesLabel(nullptr),
      m_triesValue(nullptr)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    m_mainSizer = new wxBoxSizer(wxVERTICAL);
}

bool CPinDialogBase::isTriesRowShown() const
{
    return m_mainSizer->IsShown(m_triesSizer);
}

void CPinDialogBase::addTriesRow()
{
    m_triesSizer = DialogLayout::makeTriesRow(this, m_triesLabel, m_triesValue);
    m_mainSizer->Add(m_triesSizer, 0, wxEXPAND, kBorder);
}

void CPinDialogBase::setTriesLeft(long triesLeft)
{
    // Nothing here shows a hidden row again; a later count changes only its text.
    if (triesLeft == -1)
        m_mainSizer->Hide(m_triesSizer, true);
    else
        m_triesValue->SetLabel(PinRules::triesText(triesLeft));
}

void CPinDialogBase::refit()
{
    // Centring comes last because it depends on the size that Fit sets.
    m_mainSizer->Layout();
    Fit();
    Layout();
    Centre(wxBOTH);
}
