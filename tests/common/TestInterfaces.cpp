#include "tests/support/TestSupport.h"

#include <thread>
#include <vector>

#include "common/Interfaces.h"

namespace {

// A small interface graph with virtual bases, as the file systems have it.
struct IItem : virtual IInterface {
  virtual int Kind() const = 0;
};
struct IChild : virtual IItem {};
struct IFile : virtual IItem {};
struct IFolder : virtual IItem {};
struct IExtra : virtual IInterface {};

struct TFile : virtual IChild, virtual IFile {
  int Kind() const override { return 1; }
};
struct TFolder : virtual IChild, virtual IFolder {
  int Kind() const override { return 2; }
};
// A file that is also a folder, and has more bases than TFile, so its IItem lies elsewhere.
struct TBoth : TFile, virtual IFolder, virtual IExtra {
  int Kind() const override { return 3; }
};

// Asks for IFile from within the constructor of TFile's base part of a TBoth, where the object is
// still only a TFile of another layout.
struct TProbe : virtual IItem {
  int Kind() const override { return 4; }
};
struct TProbedFile : TProbe, virtual IFile {
  TProbedFile() {
    IItem* item = this;
    SeenInConstructor = Supports<IFile>(item);
    ExpectedInConstructor = dynamic_cast<IFile*>(item);
  }
  IFile* SeenInConstructor = nullptr;
  IFile* ExpectedInConstructor = nullptr;
};
struct TProbedBoth : virtual IExtra, TProbedFile, virtual IFolder {};

}  // namespace

// Every answer equals dynamic_cast's, whatever the order of the questions, for objects of several
// dynamic types seen through the same static type.
TEST(Supports, AnswersAsDynamicCastForEveryDynamicType) {
  auto file = std::make_shared<TFile>();
  auto folder = std::make_shared<TFolder>();
  auto both = std::make_shared<TBoth>();
  const std::vector<std::shared_ptr<IItem>> items{file, folder, both, file, both, folder};
  for (int round = 0; round < 2; ++round) {
    for (const std::shared_ptr<IItem>& item : items) {
      EXPECT_EQ(Supports<IFile>(item).get(), dynamic_cast<IFile*>(item.get()));
      EXPECT_EQ(Supports<IFolder>(item).get(), dynamic_cast<IFolder*>(item.get()));
      EXPECT_EQ(Supports<IExtra>(item).get(), dynamic_cast<IExtra*>(item.get()));
      EXPECT_EQ(Supports<IChild>(item.get()), dynamic_cast<IChild*>(item.get()));
      EXPECT_EQ(Supports<const IFile>(static_cast<const IItem*>(item.get())),
                dynamic_cast<const IFile*>(static_cast<const IItem*>(item.get())));
    }
  }
  EXPECT_EQ(Supports<IFile>(std::shared_ptr<IItem>()), nullptr);
  EXPECT_EQ(Supports<IFile>(static_cast<IItem*>(nullptr)), nullptr);
}

TEST(Supports, TheAnswerSharesOwnership) {
  auto both = std::make_shared<TBoth>();
  std::shared_ptr<IItem> item = both;
  std::shared_ptr<IFolder> folder;
  ASSERT_TRUE(Supports(item, folder));
  both.reset();
  item.reset();
  EXPECT_EQ(folder.use_count(), 1);
  EXPECT_EQ(folder->Kind(), 3);
}

// An object under construction has another layout than a finished one of the same class.
TEST(Supports, AnObjectUnderConstructionGetsItsOwnAnswer) {
  TProbedFile plain;
  TProbedBoth both;
  EXPECT_EQ(plain.SeenInConstructor, plain.ExpectedInConstructor);
  EXPECT_EQ(both.SeenInConstructor, both.ExpectedInConstructor);
  IItem* item = &both;
  EXPECT_EQ(Supports<IFile>(item), dynamic_cast<IFile*>(item));
  EXPECT_EQ(Supports<IExtra>(item), dynamic_cast<IExtra*>(item));
}

TEST(Supports, ThreadsAskAtTheSameTime) {
  auto file = std::make_shared<TFile>();
  auto both = std::make_shared<TBoth>();
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10000; ++i) {
        const std::shared_ptr<IItem> item = (i + t) % 2 ? std::shared_ptr<IItem>(file) : std::shared_ptr<IItem>(both);
        if (Supports<IFolder>(item).get() != dynamic_cast<IFolder*>(item.get())) ++wrong[size_t(t)];
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}
