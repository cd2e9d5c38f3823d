// Entry of Tavro Server. For now it runs what exists: the platform layer with a headless notifier.
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << "Tavro Server: nothing to run yet" << Qt::endl;
    return 0;
}
