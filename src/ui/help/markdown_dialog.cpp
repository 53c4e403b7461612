/*
 * Puts a web view above a Close button, with a page class that decides for each navigation whether
 * it stays in the view or goes to the desktop.
 */
#include "help/markdown_dialog.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace kestrune {

namespace {

class DocumentationPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override
    {
        Q_UNUSED(type);
        const QString scheme = url.scheme();
        // Returning false cancels the navigation, so the shown page stays. A web address requested
        // by a subframe does not meet this test and loads in place.
        if (is_main_frame && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
            QDesktopServices::openUrl(url);
            return false;
        }
        return true;
    }
};

}  // namespace

MarkdownDialog::MarkdownDialog(const QString& html, const QUrl& base_url, const QString& title, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(title);
    resize(1000, 800);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new QWebEngineView(this);
    // Set before the HTML, because setHtml loads into the view's current page. The view is the
    // page's parent and deletes it.
    view->setPage(new DocumentationPage(view));
    view->setHtml(html, base_url);
    layout->addWidget(view, 1);
    close_button = new QPushButton(QStringLiteral("Close"), this);
    close_button->setCursor(Qt::PointingHandCursor);
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close_button);
}

}  // namespace kestrune
