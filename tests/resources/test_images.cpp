// The embedded images: each is there under its resource name, at the size
// it is shown at (twice that for its @2x form), and has been drawn.
#include <QImage>
#include <QtTest>

#include "zorv_usb_resources.h"

class TestImages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { zorv_init_resources(); }
    void images_data();
    void images();
};

void TestImages::images_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("high_density");
    // The sizes at which the main form, the wizard, the device list and the
    // About box show them.
    QTest::newRow("about") << "about" << 30 << true;
    QTest::newRow("clear") << "clear" << 26 << true;
    QTest::newRow("download") << "download" << 64 << true;
    QTest::newRow("delete") << "delete" << 20 << true;
    QTest::newRow("browse") << "browse" << 16 << true;
    QTest::newRow("wizard") << "wizard" << 20 << true;
    QTest::newRow("success") << "success" << 16 << true;
    QTest::newRow("working") << "working" << 16 << true;
    QTest::newRow("failed") << "failed" << 16 << true;
    QTest::newRow("chip") << "chip" << 16 << true;
    QTest::newRow("window icon") << "ZorvUSB" << 256 << false;
    QTest::newRow("About box icon") << "ZorvUSB128" << 128 << false;
}

// Share of the image's pixels that are not fully transparent.
static double covered(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0;
    return double(count) / (image.width() * image.height());
}

void TestImages::images()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    QFETCH(bool, high_density);

    QList<QPair<QString, int>> forms{{name, size}};
    if (high_density)
        forms.append({name + QStringLiteral("@2x"), 2 * size});
    for (const auto &form : forms) {
        const QString path = QStringLiteral(":/ZorvUSB/") + form.first;
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), QSize(form.second, form.second));
        // Every drawing covers at least a fifth of its square.
        QVERIFY2(covered(image) > 0.2, qPrintable(path));
    }
}

QTEST_MAIN(TestImages)
#include "test_images.moc"
