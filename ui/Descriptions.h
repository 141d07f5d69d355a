#pragma once

#include <QString>

// The texts of the three model description boxes, one paragraph per line.
QString DescriptionTextTav();
QString DescriptionTextRoss();
QString DescriptionTextCrepani();
