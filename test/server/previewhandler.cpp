/*
 * Answers GET requests for a file's preview with a one-colour PNG made on the spot. The size and
 * the file id come from the query, and the file is looked up in the tree of the user named in the
 * request. Its content goes to previewPng(), whose result depends on nothing but its arguments, so
 * a test can build the expected bytes itself. Whatever fails on the way ends in the same HTML 404.
 */
#include "previewhandler.h"

#include "serverstate.h"

#include <QtCore/QBuffer>
#include <QtCore/QCryptographicHash>
#include <QtGui/QColor>
#include <QtGui/QImage>

namespace FHX::Emulator {

namespace {
    const QByteArray previewPath = "/index.php/core/preview";
    constexpr int maxPreviewSize = 4096;

    // Searches depth first, the given node included; null when the subtree has no such id.
    FileNode *findById(FileNode *node, qint64 fileId)
    {
        if (node->fileId == fileId) {
            return node;
        }
        for (const auto &[name, child] : node->children) {
            if (FileNode *found = findById(child.get(), fileId)) {
                return found;
            }
        }
        return nullptr;
    }

    // Long ids are the numeric id, zero-padded, followed by the instance id.
    qint64 numericId(const QString &id)
    {
        // "00000123ocabc" gives 123. Without a leading digit, or with a number too large for
        // qint64, the conversion fails and -1 comes back, which handle() rejects since it wants an
        // id above 0.
        qsizetype digits = 0;
        while (digits < id.size() && id.at(digits).isDigit()) {
            ++digits;
        }
        bool ok = false;
        const qint64 value = id.left(digits).toLongLong(&ok);
        return ok ? value : -1;
    }
}

bool PreviewHandler::matches(const ServerRequest &request) const
{
    return request.routePath == previewPath;
}

QByteArray PreviewHandler::previewPng(const QByteArray &content, int width, int height)
{
    const QByteArray hash = QCryptographicHash::hash(content, QCryptographicHash::Md5);
    QImage image(width, height, QImage::Format_RGB32);
    // The casts keep bytes from 0x80 up from turning negative where char is signed.
    image.fill(QColor(static_cast<uchar>(hash.at(0)), static_cast<uchar>(hash.at(1)), static_cast<uchar>(hash.at(2))));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

void PreviewHandler::handle(ServerRequest &request, ServerResponse &response)
{
    const auto notFound = [&response] {
        response = ServerResponse();
        response.status = 404;
        response.setBody("<!DOCTYPE html>\n<html><head><title>Not found</title></head>"
                         "<body><p>File not found</p></body></html>\n",
            "text/html; charset=UTF-8");
    };
    if (request.method != "GET") {
        notFound();
        return;
    }
    bool widthOk = false;
    bool heightOk = false;
    const int width = request.queryItem(QStringLiteral("x")).toInt(&widthOk);
    const int height = request.queryItem(QStringLiteral("y")).toInt(&heightOk);
    const qint64 fileId = numericId(request.queryItem(QStringLiteral("fileId")));
    ServerUser *user = state()->user(request.user);
    FileNode *node = user && fileId > 0 ? findById(user->files().root(), fileId) : nullptr;
    // The size is checked before an image is allocated: 4096 by 4096 still passes, 4097 does not.
    if (!node || node->isDirectory || !widthOk || !heightOk || width <= 0 || height <= 0 || width > maxPreviewSize
        || height > maxPreviewSize) {
        notFound();
        return;
    }
    response.setBody(previewPng(user->files().content(node), width, height), "image/png");
}

} // namespace FHX::Emulator
