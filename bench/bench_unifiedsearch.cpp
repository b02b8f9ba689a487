// The unified search's results model taking in 10,000 results that 20
// providers answer in random order, each page put in its provider's place,
// against a bare QStandardItemModel appending the same rows, with the same
// fields, already in their final order. Goal: at most 3 times the reference.

#include "benchrun.h"
#include "tray/unifiedsearchresultslistmodel.h"

#include "pairedruns.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QRandomGenerator>
#include <QtGui/QStandardItemModel>

#include <algorithm>

using namespace FHX;

namespace {

// Times two ways of filling a list model with the same 10,000 rows. One set of generated pages is
// kept twice: shuffled by provider for the results model, and flattened in sorted order for the
// plain model. Both lists are globals that the timed functions only read, so they must be filled
// before the benchmarks run. Each side leaves a digest of its titles in row order, which shows
// whether the two models ended up with the same list.
constexpr int providerCount = 20;
constexpr int resultsPerProvider = 500;
constexpr int defaultPairs = 15;
constexpr double target = 3.0;

struct Page
{
    UnifiedSearchProvider provider;
    QList<UnifiedSearchResult> results;
};

// The pages in the order the providers answer.
QList<Page> pages;
// The same rows in the order the list shows them.
QList<UnifiedSearchResult> finalOrder;

void makePages()
{
    for (int p = 0; p < providerCount; ++p) {
        Page page;
        page.provider.id = QStringLiteral("provider-%1").arg(p);
        // Some providers share an order, so names decide between them.
        page.provider.order = (p % 7) * 10;
        // 7 and 20 share no factor, so the 20 providers get 20 different letters, A to T, and no
        // tie on order is left open. Providers 1, 8 and 15 all have order 10 and the letters H, Q
        // and F, so they are listed as 15, 1, 8.
        page.provider.name = QStringLiteral("Provider %1").arg(QChar(QLatin1Char('A' + (p * 7) % providerCount)));
        page.provider.cursor = resultsPerProvider;
        for (int r = 0; r < resultsPerProvider; ++r) {
            UnifiedSearchResult result;
            result.title = QStringLiteral("Result %1 of %2").arg(r).arg(page.provider.name);
            result.subline = QStringLiteral("Folder %1/Sub").arg(r % 13);
            // The reference side is given only results, not their page, so each result carries its
            // provider's fields itself.
            result.providerId = page.provider.id;
            result.providerName = page.provider.name;
            result.order = page.provider.order;
            result.resourceUrl = QUrl(QStringLiteral("https://cloud.example/index.php/apps/files/?dir=/F%1&scrollto=r%2").arg(p).arg(r));
            result.darkIcons = QStringLiteral("https://cloud.example/core/preview?fileId=%1;:/client/theme/white/change.svg").arg(r);
            result.lightIcons = QStringLiteral("https://cloud.example/core/preview?fileId=%1;:/client/theme/black/change.svg").arg(r);
            result.darkIconsIsThumbnail = true;
            result.lightIconsIsThumbnail = true;
            page.results.append(result);
        }
        pages.append(page);
    }
    // Sorts a copy, since the pages themselves are shuffled below.
    QList<Page> sorted = pages;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Page &a, const Page &b) {
        return a.provider.order < b.provider.order || (a.provider.order == b.provider.order && a.provider.name < b.provider.name);
    });
    for (const Page &page : std::as_const(sorted)) {
        finalOrder.append(page.results);
    }
    // The fixed seed gives each run of the same build the same reply order, which keeps timings
    // comparable.
    QRandomGenerator random(4711);
    std::shuffle(pages.begin(), pages.end(), random);
}

// Hashes the titles in row order, so a misplaced row changes the result even when the row count is
// right. The role is a parameter because the two models keep the title under different roles.
QByteArray digestOf(const QAbstractItemModel &model, int titleRole)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (int row = 0; row < model.rowCount(); ++row) {
        hash.addData(model.data(model.index(row, 0), titleRole).toString().toUtf8());
    }
    return QByteArray::number(model.rowCount()) + " rows, titles " + hash.result().toHex().left(12);
}

bool intoResultsModel(Lap &lap)
{
    // The lap is already running on entry; it pauses here so that taking the list of replies is
    // not timed.
    lap.stop();
    const QList<Page> replies = pages;
    lap.start();
    UnifiedSearchResultsListModel model(nullptr);
    for (const Page &page : replies) {
        model.insertResults(page.results, page.provider);
    }
    // Stopped before the digest and before the model is destroyed, so neither counts.
    lap.stop();
    lap.result = digestOf(model, UnifiedSearchResultsListModel::TitleRole);
    return model.rowCount() == providerCount * resultsPerProvider;
}

bool intoStandardModel(Lap &lap)
{
    enum { Title = Qt::UserRole + 1, Subline, ProviderId, ProviderName, Order, Url, Dark, Light, DarkThumb, LightThumb };
    QStandardItemModel model;
    for (const UnifiedSearchResult &result : std::as_const(finalOrder)) {
        // The model takes ownership in appendRow and deletes the items when it goes out of scope,
        // after the lap has stopped.
        auto *item = new QStandardItem;
        item->setData(result.title, Title);
        item->setData(result.subline, Subline);
        item->setData(result.providerId, ProviderId);
        item->setData(result.providerName, ProviderName);
        item->setData(result.order, Order);
        item->setData(result.resourceUrl, Url);
        item->setData(result.darkIcons, Dark);
        item->setData(result.lightIcons, Light);
        item->setData(result.darkIconsIsThumbnail, DarkThumb);
        item->setData(result.lightIconsIsThumbnail, LightThumb);
        model.appendRow(item);
    }
    lap.stop();
    lap.result = digestOf(model, Title);
    return model.rowCount() == providerCount * resultsPerProvider;
}

PairedBenchmarks comparisons;

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    makePages();
    comparisons.add("unified search: 10,000 results from 20 providers",
        PairedRuns("10,000 results from 20 providers, replies in random order", "UnifiedSearchResultsListModel",
            "QStandardItemModel appending in final order", target),
        defaultPairs, intoResultsModel, intoStandardModel);
    // Google Benchmark and QCoreApplication have by now taken their own flags out of argv, so
    // whatever is left is a mistake and ends the program before anything is timed.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    comparisons.printAll();
    return 0;
}
