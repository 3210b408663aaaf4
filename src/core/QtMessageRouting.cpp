/*
 * Installs a process-wide Qt message handler that maps each message's type to a logger level and
 * writes it under one logger, putting the category in front when it says something.
 */
#include "core/QtMessageRouting.h"

#include "core/Logger.h"

#include <QtGlobal>

#include <cstring>

namespace zelm {

namespace {

const Logger logger("qt");

Logger::Level levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return Logger::Level::Debug;
    case QtInfoMsg: return Logger::Level::Info;
    case QtWarningMsg: return Logger::Level::Warning;
    case QtCriticalMsg: return Logger::Level::Error;
    // Qt ends the process itself once the handler returns from a fatal message.
    case QtFatalMsg: return Logger::Level::Fault;
    }
    return Logger::Level::Warning;
}

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // May be null. A message "x" in category "a.b" is written as "a.b: x"; one in "default" stays
    // "x".
    const char *category = context.category;
    if (category && std::strcmp(category, "default") != 0)
        logger.write(levelOf(type), QString::fromLatin1(category) + QStringLiteral(": ") + message);
    else
        logger.write(levelOf(type), message);
}

} // namespace

void routeQtMessages() { qInstallMessageHandler(handle); }

} // namespace zelm
