; Message group 0.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 2 The new name of the access-control entry is taken by a persistent entry.
# 3 The persistent flag of the access-control entry and of the request disagree.
# 7 The new name of the access-control entry is taken by another entry.
# 8 The password library cannot be assigned.
# 9 The ACLPATH or PASSPATH option is not set.
# 10 The requester may not change the access-control entry.
# 11 The access-control entry does not exist.
# 15 The user token or owner information cannot be deciphered.
# 16 An access-control row buffer or list is full.
# 17 The access-control entry exists already.
# 201 The sort was started without its callback block.
# 202 Out of memory for the sort.
# 203 No sort method serves the combination asked for.
# 402 The member is in use and cannot be changed.
# 404 The missing directories were created.
# 405 The WORKPATH option value failed validation; the default temporary directory is used.
# 406 End of file.
# 409 A partition file of the file is missing.
# 410 The segment has no deleted rows.
# 413 Partition names do not carry the expected revision.
# 414 The path list would add a path where additions are not allowed.
# 415 Offset outside the file.
# 416 Invalid path list, or the file system status of a path is not available.
# 418 File information block version not supported.
# 419 A data path does not exist.
# 420 An index path does not exist.
# 421 A metadata path does not exist.
# 422 Internal consistency check failed.
# 423 No temporary directory is available for work files.
# 425 The table could not be deleted or renamed completely.
# 426 Some components of the renamed table kept their old names.
# 428 File already exists.
# 429 File is unusable: a lock or its partitions could not be restored.
# 430 The file information block is full.
# 431 Too many open files.
# 432 Invalid request or argument.
# 433 The library path file is not valid.
# 434 Lock request failed.
# 435 Memory mapping of the file failed.
# 436 Access denied.
# 437 File not found.
# 438 The library path file does not exist and the library is assigned read-only.
# 439 Out of memory.
# 440 A rename cannot change the type of a table.
# 441 No space left: no path with enough free space, or the file system is full.
# 442 The codec cannot compress.
# 443 The path is not a directory.
# 444 The codec cannot encrypt.
# 446 Operation not supported.
# 447 Record length or file information block size not valid.
# 448 The file is locked by another process (read lock).
# 449 The member is in use in this process (read refused).
# 450 Read failed.
# 453 The storage kind of the table is not supported.
# 455 Fewer bytes read than required.
# 459 An update would rewrite a deleted row.
# 460 Write failed.
# 461 The file is locked by another process (write lock).
# 462 The member is in use in this process (write refused).
# 463 An access-control table can only be opened as an access-control table.
# 464 Wrong encryption key.
# 465 The codec failed to convert a block.
# 466 The codec could not be loaded or started.
# 467 The codec failed to open the table.
# 468 A converted block exceeds its buffer.
# 469 The codec failed to restore a block.
# 470 No more record locks available.
# 471 The member is in use by another connection of this server (read refused).
# 472 The member is in use by another connection of this server (write refused).
# 473 Reading a path record of the library path file failed.
# 474 A new cluster needs a generation base date, ranges or a member list.
# 475 The date lies before the period of the cluster's generation base.
# 476 A member of the cluster table could not be opened; it may be missing or damaged.
# 477 A member of the cluster table does not exist.
# 478 The table cannot be reopened in the mode asked for.
# 479 The generation number of the cluster is out of range.
# 481 Cluster tables are not served by the record-level server.
# 482 File operation failed.
# 485 The directory is busy.
# 486 The directory is not empty.
# 487 The directory could not be removed.
# 488 A new table needs an encoding.
# 489 A new table needs a locale.
# 490 The table cannot join the cluster: it differs from the cluster's members.
# 491 Position outside the table.
# 492 Dynamic share conflict.
# 494 The data file of the table is missing.
# 495 The table is damaged: its metadata contradicts itself, or its data file holds fewer rows than the metadata counts.
# 601 The access-control entries of the library could not be recorded.
# 602 The library is assigned, but some of its paths are not usable: %s.
# 606 The access-control entries could not be recorded: their persistent flags disagree.
# 612 The user lacks the WRITE right on the library.
# 616 The member does not exist.
# 617 The index does not exist.
# 620 No table in the library is visible to the user.
# 621 The range holds no further row.
# 624 The access-control handle of the library could not be opened.
# 625 The open request names no open mode.
# 626 The user lacks the ALTER right on the member.
# 627 The operator lacks the READ right on the member.
# 629 The user lacks the WRITE right on the library needed to create the table.
# 630 The user lacks the READ right on the table.
# 631 The user lacks the ALTER right needed to replace the table.
# 632 The member cannot be renamed or altered in its present state.
# 633 The user lacks the WRITE right on the table.
# 634 The user lacks the ALTER right needed for a utility open.
# 635 The user lacks the right needed to append to the table.
# 636 Access rules can be changed only by the table's owner or a holder of the CONTROL right, and not by an input open.
# 638 An access-control list holds misformed items.
# 639 The request identifier is not served.
# 640 The index definition names no index kind.
# 642 The record length differs from the row length of the table.
# 643 Invalid open mode or generation number.
# 644 Unknown identifier, or an internal check failed.
# 645 Nothing matched the debug command, or its argument is not valid.
# 646 A name or argument of the debug command is missing.
# 647 Debug commands need a halted connection.
# 648 No such debug command.
# 649 The row could not be deleted completely.
# 650 The directory could not be renamed.
# 651 The data connection failed.
# 652 The table cannot grow to hold the appended rows.
# 653 A column stands more than once in the index key.
# 654 An index of that name, or on the same columns in the same order, exists already.
# 655 The connection is halted already.
# 656 A halt of the connection has been requested already.
# 657 The client did not read or answer its data connection within the client wait limit; the connection was closed.
# 658 An index build thread could not be started.
# 659 The finished index does not cover every row of the table.
# 661 The entry exists already, the cluster has no members, or the reader's buffer is smaller than a row.
# 662 The read was abandoned: another reading thread failed or ended with its work unfinished.
# 663 The lock conflicts with a lock this connection holds.
# 664 The member is locked by another process.
# 666 The view definition's steps are out of sequence.
# 668 The request body was not read.
# 669 The table has damaged indexes; repair them first.
# 671 No index is waiting to be built.
# 672 The table has no data connection.
# 673 The name is reserved and cannot be assigned.
# 674 The user lacks the READ right on the library.
# 676 Out of memory in the server.
# 678 The model resource has no access-control entry.
# 679 The operator right is missing.
# 680 The index cannot be used for keyed reads.
# 681 The connection is not halted.
# 682 The operator is not in operator mode on the connection.
# 684 The SQL statement has not been described: its rows cannot be fetched before its describe request.
# 686 The table is not open in that library.
# 687 The library is not assigned on any connection the operator may see.
# 688 The reply could not be sent whole.
# 690 Operator mode on the connection is held by another operator.
# 691 A resume of the connection has been requested already.
# 692 Operator mode cannot be given up while the connection is halted.
# 693 A socket operation failed.
# 694 Unable to start the client thread.
# 695 The user lacks the READ right.
# 696 The user lacks the WRITE right needed to create the member.
# 697 The user lacks the ALTER right.
# 698 The user lacks the WRITE right.
# 700 The member exists already.
# 702 Only some of the backup columns are defined: define all of them or none.
# 703 The user may not write a column of the request.
# 705 An encrypted table cannot be created in a library assigned with the backup option.
# 706 The table has first-version bitmap indexes and cannot be opened for update.
# 707 The messages of this statement are kept in the statement log %s.
# 708 Some messages were lost from the statement log %s (error %d).
# 709 The statement log of %d bytes was full and some messages were lost.
# 710 The table has first-version bitmap indexes, which cannot be repaired: recreate them.
# 712 The wait for a row locked by another user timed out.
# 713 The row is not locked by this open table.
# 714 The row is locked by another user.
# 715 Rows locked by other users were skipped.
# 716 The row-lock table is damaged.
# 718 Row locks are not available in the open mode of the table.
# 719 Member locks are kept only for members of type DATA.
# 720 Member locks are kept only by the record-level server.
# 721 The member is locked by another connection.
# 722 The command is served only by the record-level server.
# 723 No row-lock table of the member is open in this server.
# 724 The user could not be cancelled, killed or disconnected.
# 725 The operator lacks the CONTROL right on the member.
# 726 The member is in use by another connection of this server.
# 727 The statement log of the SQL connection could not be made.
# 728 Acting for another user needs the CONTROL right.
# 729 A generation cluster needs a positive generation base date.
# 730 No free port in the configured port range.
# 731 The partition size must not be negative.
# 735 The number of generations exceeds MAXGENNUM.
# 738 A condition variable could not be made or waited on.
# 739 An in-process lock request failed.
# 743 A value could not be transcoded to the encoding of the session.
# 745 The client has gone: nothing could be written to it.
# 747 The table has more columns than a library assigned without an encoding allows.
# 748 The table has more rows than a library assigned without an encoding allows.
# 749 A format or informat name is longer than a library assigned without an encoding allows.
# 750 The requested encoding differs from the encoding of the table.
# 751 The request does not apply to a cluster table.
# 752 The record-level server ignores the work path of an assign.
# 753 The work path of the assign could not be set.
# 754 The work path of the assign is not valid.
# 755 The table is a member of a cluster table.
# 756 The request does not apply to a member-list cluster.
# 758 The user lacks the CONTROL right needed by the request.
# 759 No connection has that thread id.
# 760 No record-level user is selected, or the selected user has gone.
# 761 A member of the cluster table is not stored in the BY order its sort information claims.
# 763 A reading or writing thread failed.
# 764 No column of the cluster has that name.
# 765 The index was dropped because the common build of the indexes failed.
# 766 The user lacks the ALTER right on the library needed to create the table.
# 767 The SQL statement has no result columns (it ran at once or returns none): it cannot be described or fetched.
# 768 The rows of the SQL statement are being sent: it cannot be described or fetched again until it is destroyed.
# 769 A result column of the SQL statement is empty or too long for its rows to be sent: it cannot be described or fetched.
# 778 The table was closed, but an index or the table's sharing could not be settled; the row count covers what the indexes hold.
# 779 The table was closed, but an index could not be finished: a key of a unique index is duplicated.
# 805 Compressed data would not be smaller than the original.
# 806 Invalid or corrupt data, or an invalid request.
# 807 Out of memory.
# 808 A system call failed or a limit was exceeded.
# 809 The sort algorithm is neither heap sort nor quick sort.
# 810 The in-memory sort of a bin failed.
# 811 The sort spill file could not be created or written.
# 812 The merge of the sort runs could not be set up.
# 813 The sort was stopped by an interrupt.
# 814 Locale name too long or environment record too small.
# 815 Unable to make the ASCII transcoding pipeline.
# 816 Encoding or locale not supported by national language support.
# 817 Unable to transcode the locale name.
# 819 Invalid case table or sort sequence file.
# 820 Invalid value or table cut short in a locale file.
# 821 Empty element in RYXO_NLSPATH.
# 822 Invalid sort sequence file.
# 825 The sort input routine returned an unexpected status.
# 826 Unable to load the national language support library.
# 827 A value was truncated on input.
# 828 A value was truncated on output.
# 829 Characters of an input value could not be mapped and were substituted.
# 830 Characters of an output value could not be mapped and were substituted.
# 831 The national language support library failed to make a string manager.
# 832 The pattern match of the string manager failed.
# 834 The column number is out of sequence or beyond the announced column count.
# 879 The parallel read ran on one thread because the table is sorted.
# 901 Unique keys were appended in random order.
# 930 The BY order of the cluster was delivered by merging its members.
# 1002 The index was opened, but its last build or append did not finish.
# 1003 The key did not change; the index was not updated.
# 1009 Invalid index request.
# 1010 The index operation could not be abandoned cleanly; the index may be damaged and needs a repair.
# 1011 The index could not be closed; it may be damaged and need a repair.
# 1012 Reading the index failed; the index file may be damaged.
# 1014 The index file has a B-tree version that is not supported, or the index is damaged.
# 1015 The index pages could not be written to disk.
# 1016 The index could not be opened for appending.
# 1017 The meta page of the index could not be prepared; the index file may be damaged.
# 1018 The index could not be opened or read again; the index file may be damaged.
# 1019 A row came below the next row the index expected.
# 1020 A key could not be added to the index; the index may be damaged and need a repair.
# 1021 The segment catalog of the index could not be loaded; the index file is damaged.
# 1022 The tree of an index segment could not be opened.
# 1023 Reading an index segment failed; the index file may be damaged.
# 1024 The index could not be updated; it may be damaged and need a repair.
# 1025 Invalid compare code in an index range.
# 1026 The index build was interrupted.
# 1027 The global index does not cover every row of the table.
# 1030 Out of memory for the index.
# 1031 The index file is shorter than its contents require: it is damaged or was cut short.
# 1032 The index operation is not supported or failed.
# 1033 The segment is beyond the segments of the index.
# 1034 The index segment size is not valid for this table.
# 1035 The key of the unique index is held by another row.
# 1036 The index file version is not supported.
# 1037 The index file could not be written.
# 1038 The index cannot be repaired: recreate it.
# 1039 The index needs a repair.
# 1040 The segment number of a row does not fit the index.
# 1041 The key is too long for any page size of the index.
# 1042 The index file is damaged: its contents do not hold together.
# 1201 An argument of the WHERE planner is missing.
# 1202 The table has no column descriptions for the WHERE clause.
# 1203 Invalid WHERE node, handle or child position.
# 1204 The WHERE clause is not in a valid transport form.
# 1205 The index layer failed during WHERE evaluation.
# 1206 An index key could not be built for the WHERE clause; the index may be damaged.
# 1208 Out of memory for the WHERE clause.
# 1209 The WHERE clause names a column number that the table does not describe.
# 1210 No index method is planned, or no index is open, for the WHERE clause.
# 1211 A symbolic value in the WHERE clause is not allowed there or cannot be resolved.
# 1212 A clause of the WHERE range is not a range.
# 1213 A WHERE range names what is not a column of the table or not a range variable.
# 1214 A function form cannot stand in a WHERE range.
# 1215 A WHERE range is empty, or two of its members overlap.
# 1216 A literal of the WHERE range has the other type than its column.
