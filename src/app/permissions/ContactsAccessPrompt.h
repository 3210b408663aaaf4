#pragma once

#include <QString>

#include <QCoro/QCoroTask>

namespace zelm::app {

// Asks the user whether Zelm may read the contacts exported into `folder`
// (a window-modal question over the main window, or an application-modal
// one without it); answers true only for "Allow". Main thread.
QCoro::Task<bool> askForContactsAccess(QString folder);

// The title and the button that grants, for whoever answers the question.
inline constexpr const char *contactsAccessTitle = "Allow Zelm to read your contacts?";
inline constexpr const char *contactsAccessAllow = "Allow";

} // namespace zelm::app
