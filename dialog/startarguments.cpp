// SPDX-License-Identifier: MIT
#include "startarguments.h"

QString FileToOpen(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--") {
            return arguments.value(i + 1);
        }
        // Options the toolkit does not know have no effect.
        if (!arguments[i].startsWith('-')) {
            return arguments[i];
        }
    }
    return QString();
}
