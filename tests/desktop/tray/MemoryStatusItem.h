#pragma once

#include "platform/tray/StatusItem.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

namespace zelm::test {

// A status item held in memory that behaves like a desktop host: it can be
// opened and closed, it makes the rows' widgets as a QMenu would, and
// choosing a row runs it. Rows are found by title path ("New/New Task").
class MemoryStatusItem final : public platform::StatusItem {
    Q_OBJECT
public:
    using Entry = platform::StatusMenuEntry;

    void setIcon(const QIcon &icon) override
    {
        m_icon = icon;
        ++iconChanges;
    }
    void setToolTip(const QString &text) override { m_toolTip = text; }
    void setMenu(platform::StatusMenu menu) override
    {
        m_views.clear();
        m_menu = std::move(menu);
        makeViews(m_menu.entries);
        ++menuBuilds;
    }
    void setEntryTitle(const QString &key, const QString &title) override { retitle(m_menu.entries, key, title); }
    void closeMenu() override
    {
        if (!m_open)
            return;
        m_open = false;
        Q_EMIT menuAboutToHide();
    }
    void show() override { m_shown = true; }
    bool isShownByHost() const override { return m_shown; }

    // The user opens the menu.
    void open()
    {
        Q_EMIT menuAboutToShow();
        m_open = true;
    }
    bool isOpen() const { return m_open; }

    const platform::StatusMenu &menu() const { return m_menu; }
    const QIcon &icon() const { return m_icon; }
    const QString &toolTip() const { return m_toolTip; }

    // The row at `path`, or nullptr.
    const Entry *find(const QString &path) const
    {
        const QStringList parts = path.split(QLatin1Char('/'));
        const std::vector<Entry> *level = &m_menu.entries;
        const Entry *found = nullptr;
        for (const QString &part : parts) {
            found = nullptr;
            for (const Entry &entry : *level) {
                if (entry.kind != Entry::Kind::Separator && entry.title == part) {
                    found = &entry;
                    break;
                }
            }
            if (!found)
                return nullptr;
            level = &found->children;
        }
        return found;
    }
    // Chooses the row as a host would: only an enabled row reacts.
    bool choose(const QString &path)
    {
        const Entry *entry = find(path);
        if (!entry || !entry->enabled || !entry->trigger)
            return false;
        auto trigger = entry->trigger;
        trigger();
        return true;
    }
    // The widget made for the row with `key`.
    QWidget *view(const QString &key) const
    {
        for (const auto &[viewKey, widget] : m_views) {
            if (viewKey == key)
                return widget.get();
        }
        return nullptr;
    }

    // One line per row: indent, title, "[Ctrl+O]", "(off)" when disabled,
    // "—" for a separator, "# " before a header, "> " before a submenu.
    QStringList lines() const
    {
        QStringList out;
        describe(m_menu.entries, 0, out);
        return out;
    }

    int menuBuilds = 0;
    int iconChanges = 0;

private:
    static void describe(const std::vector<Entry> &entries, int depth, QStringList &out)
    {
        for (const Entry &entry : entries) {
            QString line(depth * 2, QLatin1Char(' '));
            switch (entry.kind) {
            case Entry::Kind::Separator:
                out << line + QStringLiteral("—");
                continue;
            case Entry::Kind::Header:
                line += QStringLiteral("# ");
                break;
            case Entry::Kind::Submenu:
                line += QStringLiteral("> ");
                break;
            case Entry::Kind::View:
                line += QStringLiteral("[view] ");
                break;
            case Entry::Kind::Action:
                break;
            }
            line += entry.title;
            if (!entry.shortcut.isEmpty())
                line += QStringLiteral(" [") + entry.shortcut + QLatin1Char(']');
            if (!entry.enabled)
                line += QStringLiteral(" (off)");
            out << line;
            describe(entry.children, depth + 1, out);
        }
    }
    static void retitle(std::vector<Entry> &entries, const QString &key, const QString &title)
    {
        for (Entry &entry : entries) {
            if (!key.isEmpty() && entry.key == key)
                entry.title = title;
            retitle(entry.children, key, title);
        }
    }
    void makeViews(const std::vector<Entry> &entries)
    {
        for (const Entry &entry : entries) {
            if (entry.kind == Entry::Kind::View && entry.makeView)
                m_views.emplace_back(entry.key, std::unique_ptr<QWidget>(entry.makeView()));
            makeViews(entry.children);
        }
    }

    platform::StatusMenu m_menu;
    QIcon m_icon;
    QString m_toolTip;
    bool m_open = false;
    bool m_shown = false;
    std::vector<std::pair<QString, std::unique_ptr<QWidget>>> m_views;
};

} // namespace zelm::test
