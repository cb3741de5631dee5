/*
 * Starts the program with its real dialogs and returns its exit status.
 */
#include "app/application.h"

int main(int argc, char *argv[])
{
    return trimora::run_application(argc, argv);
}
