// The question box on a screen of twice the density: its picture is drawn
// for that density, not a picture of the ordinary size enlarged.

#include "message.h"
#include "zorv_usb_main_window.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// A screen of twice the ordinary density.
const char kScaleFactor[] = "2";

// Whether every pixel of the image is one of a 2 x 2 block of one colour:
// a picture enlarged to twice its size.
bool every_pixel_doubled(const QImage &image)
{
    for (int y = 0; y + 1 < image.height(); y += 2)
        for (int x = 0; x + 1 < image.width(); x += 2) {
            const QRgb pixel = image.pixel(x, y);
            if (image.pixel(x + 1, y) != pixel || image.pixel(x, y + 1) != pixel || image.pixel(x + 1, y + 1) != pixel)
                return false;
        }
    return true;
}

} // namespace

class TestMessageDensity : public QObject
{
    Q_OBJECT

private slots:
    void question_picture_is_drawn_for_the_screen()
    {
        QWidget parent;
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QCOMPARE(parent.devicePixelRatioF(), 2.0);

        Message message(QMessageBox::Question, "text", 0, &parent, QMessageBox::Yes | QMessageBox::No);
        QMessageBox *box = message.message_box();
        QVERIFY(box);
        QCOMPARE(box->icon(), QMessageBox::Question);
        const QPixmap picture = box->iconPixmap();
        QCOMPARE(picture.devicePixelRatio(), 2.0);
        QVERIFY2(!every_pixel_doubled(picture.toImage()), "the picture is one of the ordinary size enlarged");
    }
};

int main(int argc, char *argv[])
{
    qputenv("QT_SCALE_FACTOR", kScaleFactor);
    ZorvUsbMainWindow::set_application_attributes(); // as the program's main does
    QApplication application(argc, argv);
    TestMessageDensity test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_message_density.moc"
