/*
 * Builds one attachment as a compact row: a small state mark, the file name and a remove button,
 * on the filled and outlined backing of the base class. The whole row is made in the constructor
 * from the attachment and colour scheme as they are at that moment. Nothing here updates it later,
 * so a changed state or scheme needs a new chip. A click on the button goes to the owner's
 * callback; the chip changes no attachment itself.
 */
#include "feedback/FeedbackAttachmentChip.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "design/SemanticColors.h"
#include "design/ZelmSpinner.h"
#include "design/icons/ZelmIcon.h"
#include "design/icons/ZelmIconImage.h"
#include "feedback/FeedbackWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace zelm::feedback {

namespace {

const Logger logger("feedback");

} // namespace

FeedbackAttachmentChip::FeedbackAttachmentChip(const FeedbackAttachment &attachment, ColorScheme scheme,
                                               Scheduler &scheduler, bool removable, std::function<void()> onRemove,
                                               QWidget *parent)
    : RoundedBacking(parent)
{
    namespace C = SemanticColors;
    fill = C::secondaryBackground().resolve(scheme);
    stroke = C::divider().resolve(scheme);
    setObjectName(QStringLiteral("attachmentChip"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);

    // The switch has no default and `mark` is dereferenced right after it, so a new state needs
    // its own case here or the pointer stays null.
    QWidget *mark = nullptr;
    switch (attachment.state) {
    case FeedbackAttachment::State::uploading:
        mark = new ZelmSpinner(12, true, C::secondaryForeground().resolve(scheme), scheduler, this);
        break;
    case FeedbackAttachment::State::uploaded:
        mark = new ZelmIcon("attachment-01", 12, std::nullopt, std::nullopt, this);
        FeedbackWidgets::setTextColor(mark, C::secondaryForeground().resolve(scheme));
        break;
    case FeedbackAttachment::State::failed:
        mark = new ZelmIcon("alert-02", 12, std::nullopt, std::nullopt, this);
        FeedbackWidgets::setTextColor(mark, C::danger().resolve(scheme));
        break;
    }
    mark->setFixedSize(12, 12);
    mark->setObjectName(QStringLiteral("statusMark"));
    row->addWidget(mark, 0, Qt::AlignVCenter);

    auto *name = FeedbackWidgets::makeLabel({}, 11, QFont::Normal, this);
    name->setObjectName(QStringLiteral("fileName"));
    // The name is cut once, with the label's own font metrics, so the font must be set before this
    // line. Cutting in the middle keeps both the start and the extension in sight; the tooltip
    // carries the full name.
    name->setText(name->fontMetrics().elidedText(attachment.fileName, Qt::ElideMiddle, 160));
    name->setToolTip(attachment.fileName);
    name->setMaximumWidth(160);
    FeedbackWidgets::setTextColor(name, C::foreground().resolve(scheme));
    row->addWidget(name, 0, Qt::AlignVCenter);

    auto *remove = new QToolButton(this);
    remove->setObjectName(QStringLiteral("removeAttachment"));
    remove->setAutoRaise(true);
    remove->setFixedSize(14, 14);
    remove->setIconSize(QSize(9, 9));
    // The icon is rendered at the screen's scale and the tint is baked into its pixels, so it does
    // not follow a later change of colour scheme.
    const QImage mask = ZelmIconImage::image("cancel-01", 9, ZelmIconWeight::bold, ZelmIconImage::screenScale());
    remove->setIcon(QIcon(QPixmap::fromImage(ZelmIconImage::tinted(mask, C::tertiaryForeground().resolve(scheme)))));
    remove->setToolTip(QStringLiteral("Remove attachment"));
    remove->setAccessibleName(QStringLiteral("Remove ") + attachment.fileName);
    remove->setEnabled(removable);
    // Reached by Tab only (a click does not focus a tool button): the focus
    // ring in the accent colour.
    remove->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }\n"
                                         "QToolButton:focus { border: 2px solid %1; border-radius: 4px; }")
                              .arg(C::accent().resolve(scheme).name()));
    // The callback is called without a check for an empty function, so the owner must pass a real
    // one.
    connectGuarded(remove, &QToolButton::clicked, this, logger, "FeedbackAttachmentChip::remove",
                   [onRemove = std::move(onRemove)] { onRemove(); });
    row->addWidget(remove, 0, Qt::AlignVCenter);
}

} // namespace zelm::feedback
