/*
 * Stacks the instruction above the tries row and attaches the finished sizer, all within the
 * constructor, so the layout is complete before a subclass's constructor body runs.
 */
#include "CPinNoticeDialog.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "DialogLayout.h"

using DialogLayout::kBorder;

CPinNoticeDialog::CPinNoticeDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                   const wxSize& size, long style, const wxString& instruction)
    : CPinDialogBase(parent, id, title, pos, size, style)
{
    m_instruction = new wxStaticText(this, wxID_ANY, instruction, wxDefaultPosition, wxDefaultSize,
                                     wxALIGN_CENTER_HORIZONTAL);
    // -1 turns wrapping off, so only line breaks in the text split it.
    m_instruction->Wrap(-1);
    // The text centres itself; the item only expands.
    m_mainSizer->Add(m_instruction, 0, wxALL | wxEXPAND, kBorder);

    addTriesRow();
    DialogLayout::finish(this, m_mainSizer);
}
