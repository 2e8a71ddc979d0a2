#include "app/AboutDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include "core/ProtocolConstants.h"

CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About"));
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::blue);
  setPalette(white);
  setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(this);
  auto* product = new QLabel(QStringLiteral("Quillon"), this);
  product->setAlignment(Qt::AlignCenter);
  layout->addWidget(product);
  auto* version = new QLabel(
      QString::fromLatin1(ProductVersion::kTag.data(), ProductVersion::kTag.size()), this);
  version->setObjectName(QStringLiteral("versionText"));
  version->setAlignment(Qt::AlignCenter);
  layout->addWidget(version);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}
