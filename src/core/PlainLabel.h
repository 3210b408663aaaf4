#pragma once

#include <QString>

namespace zelm {

// A text for a button or menu item shown as it is: Qt takes a single "&"
// there as the mark of a keyboard mnemonic and hides it ("Wait & Quit",
// a team named "R&D").
inline QString plainLabel(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}

} // namespace zelm
