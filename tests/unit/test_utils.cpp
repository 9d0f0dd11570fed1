/*
 * Checks the free helper functions and the spin lock against real threads, widgets, files and
 * elapsed time. The cases share no state, so their order does not matter. They need a
 * QApplication, since the lookup case creates labels and reads the application's widget list.
 */
#include "zorv_usb_utils.h"

#include <QApplication>
#include <QLabel>
#include <QtTest>

#include <thread>

class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    void spin_lock_excludes_other_threads()
    {
        ZorvUsbSpinLock lock;
        lock.unlock(); // unlocking a free lock leaves it free
        lock.lock();   // and taking it returns at once
        lock.unlock();

        // A plain long, so the sum holds only if the lock keeps the increments apart: two threads
        // of 100000 must give 200000, and a lost update gives less.
        long counter = 0;
        auto work = [&] {
            for (int i = 0; i < 100000; ++i) {
                lock.lock();
                ++counter;
                lock.unlock();
            }
        };
        std::thread a(work), b(work);
        a.join();
        b.join();
        QCOMPARE(counter, 200000L);
        QCOMPARE(int(lock.flag.load()), 0);
    }

    void find_widget_returns_first_by_name()
    {
        QList<QLabel *> labels;
        for (int i = 0; i < 50; ++i)
            labels.append(new QLabel);
        labels[10]->setObjectName("twin");
        labels[20]->setObjectName("twin");

        QCOMPARE(find_widget("nobody"), static_cast<QWidget *>(nullptr));
        // allWidgets() promises no order of creation, so the expected twin comes from walking that
        // list, not from assuming labels[10].
        QWidget *first = nullptr;
        for (QWidget *w : QApplication::allWidgets())
            if (!first && w->objectName() == "twin")
                first = w;
        QCOMPARE(find_widget("twin"), first);
        QVERIFY(find_widget("twin") != nullptr);
        qDeleteAll(labels);
    }

    void app_dir_path_has_no_trailing_separator()
    {
        const QString dir = app_dir_path();
        QVERIFY(!dir.isEmpty());
        QVERIFY(!dir.endsWith('/'));
        QVERIFY(QFileInfo(dir + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName()).exists());
    }

    void sleep_ms_blocks()
    {
        QElapsedTimer timer;
        timer.start();
        sleep_ms(30);
        // One millisecond less than the sleep leaves room for rounding between the two clocks.
        QVERIFY(timer.elapsed() >= 29);
    }
};

QTEST_MAIN(TestUtils)
#include "test_utils.moc"
