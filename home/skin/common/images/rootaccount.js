// Page scripts of the console's account list: the per-account operations and the bulk jobs open
// their request in the work window; changing requests are posted with the session's CSRF field.
function kxProgram() {
  var f = document.forms['Form5'] || document.forms['Form51'];
  return f ? f.getAttribute('action') : '/kelv';
}
function kxToken() {
  var f = document.forms['Form51'];
  return f && f.CSRF ? f.CSRF.value : '';
}
function kxPost(fields) {
  var f = document.createElement('form');
  f.method = 'post';
  f.action = kxProgram();
  f.target = 'workwin';
  fields.CSRF = kxToken();
  for (var name in fields) {
    var i = document.createElement('input');
    i.type = 'hidden';
    i.name = name;
    i.value = fields[name];
    f.appendChild(i);
  }
  document.body.appendChild(f);
  window.open('', 'workwin', 'width=640,height=480,scrollbars=yes');
  f.submit();
  document.body.removeChild(f);
}
function kxEdit(id, op) {
  var fields = {Job: 'RootUserEdit', ID: id};
  fields[op] = '1';
  kxPost(fields);
}
function AccMod(id) {
  if (id) {
    location.href = kxProgram() + '?Job=RootUserEdit&ID=' + encodeURIComponent(id);
  }
}
function AccList(id) { kxEdit(id, 'List'); }
function AccRec(id) { kxEdit(id, 'Recover'); }
function AccZip(id) { kxEdit(id, 'Zip'); }
function AccUnzip(id) { kxEdit(id, 'Unzip'); }
function AccRestoreBase(id) { kxEdit(id, 'RestoreBase'); }
function AccImp(id) { kxEdit(id, 'Import'); }
function AccPOP(id) { kxEdit(id, 'POP'); }
// The questions come in the page's language from the console frame (element kxasks); a second
// %d is the count of virtual addresses.
function kxAsk(n, id, count, pairs) {
  var e = document.getElementById('kxasks');
  var q = e ? (e.getAttribute('data-ask' + n) || '') : '';
  return confirm(window.kxFill(q, id, [count, pairs]));
}
function kxTell(n) {
  var e = document.getElementById('kxasks');
  alert(e ? (e.getAttribute('data-ask' + n) || '') : '');
}
// The ticked accounts, and the virtual addresses their rows name (data-pairs).
function kxTicked() {
  var f = document.forms['Form51'], t = {accounts: 0, pairs: 0};
  if (!f) { return t; }
  for (var i = 0; i < f.elements.length; i++) {
    var e = f.elements[i];
    if (e.type == 'checkbox' && e.name.indexOf('Check') == 0 && e.checked) {
      t.accounts++;
      t.pairs += parseInt(e.getAttribute('data-pairs') || '0', 10) || 0;
    }
  }
  return t;
}
function AccInit(id) { if (kxAsk(287, id, 1)) { kxEdit(id, 'Initialize'); } }
function AccFlush(id) { if (kxAsk(288, id, 1)) { kxEdit(id, 'Flush'); } }
function AccMove(id) { kxEdit(id, 'Move'); }
function AccDel(id, pairs) {
  if (pairs > 0 ? kxAsk(925, id, pairs) : kxAsk(289, id, 1)) {
    var fields = {Job: 'RootUserListDelete'};
    fields['Check' + id] = '1';
    kxPost(fields);
  }
}
function kxBulk(job) {
  var f = document.forms['Form51'];
  f.Job.value = job;
  window.open('', 'workwin', 'width=640,height=480,scrollbars=yes');
  f.submit();
}
function AccsMod() { kxBulk('RootUserListEdit'); }
// A backup replaces the earlier backup of every account it takes (all of them with AllAcc).
function AccsBak() {
  var f = document.forms['Form51'];
  var n = f && f.AllAcc && f.AllAcc.checked ? parseInt(f.AllAcc.getAttribute('data-count') || '0', 10) : kxTicked().accounts;
  if (n == 0 || kxAsk(n == 1 ? 405 : 404, '', n)) { kxBulk('RootUserListBackup'); }
}
function AccsSum() { kxBulk('RootUserListSum'); }
// The deletion takes the ticked accounts only (never every account), so the question names them
// and their virtual addresses.
function AccsDel() {
  var t = kxTicked();
  if (t.accounts == 0) {
    kxTell(536);
  } else if (kxAsk(t.pairs > 0 ? 535 : 290, '', t.accounts, t.pairs)) {
    kxBulk('RootUserListDelete');
  }
}
function AccsMove() { kxBulk('RootUserListMove'); }
function AccsImp() { kxBulk('RootUserListImport'); }
function AccsPOP() { kxBulk('RootUserListPOP'); }
function AccsGroup() { kxBulk('RootUserListGroupEdit'); }
function AccGroup(id) {
  if (id) {
    location.href = kxProgram() + '?Job=RootUserGroupEdit&ID=' + encodeURIComponent(id);
  }
}
// Ticks every Check box of a form as its master box is, and colours their rows.
function kxCheckRows(form, master) {
  var f = document.forms[form];
  for (var i = 0; i < f.elements.length; i++) {
    var e = f.elements[i];
    if (e.type == 'checkbox' && e.name.indexOf('Check') == 0) {
      e.checked = f.elements[master].checked;
      kxPaintRow(form, e.name.substring(5));
    }
  }
}
function kxPaintRow(form, key) {
  var row = document.getElementById('trCheck' + key);
  var box = document.forms[form].elements['Check' + key];
  if (row && box) {
    row.style.backgroundColor = box.checked ? '#FFF2CC' : '';
  }
}
function allcheck() { kxCheckRows('Form51', 'SelAcc'); }
function changebackcolor(id) { kxPaintRow('Form51', id); }
// The page select goes to the list it is on (the board-group list keeps its group).
function ChangePage(sort, listtype, page) {
  var t = document.getElementById('kxListTarget');
  var job = t ? t.getAttribute('data-job') : 'RootUserList';
  var extra = t ? t.getAttribute('data-extra') : '';
  location.href = kxProgram() + '?Job=' + job + extra + '&Sort=' + sort + '&listtype=' + listtype + '&RootPage=' + page;
}
function SubAccList(group) {
  location.href = kxProgram() + '?Job=RootMidUserList&BoardGroup=' + encodeURIComponent(group) + '&listtype=2';
}
function helpview() { var h = document.getElementById('help_print'); if (h) { h.style.display = 'block'; } }
function helpclose() { var h = document.getElementById('help_print'); if (h) { h.style.display = 'none'; } }
// The skin chooser: a preview picks its skin in the form.
function sel_skin(n, name) {
  var f = document.forms['Form9'];
  if (f) {
    f.CurSkin.value = name;
  }
}
// The log viewer: another log is shown at once; the queue viewer's master box ticks every mail.
function JumpLog() { var f = document.forms['Form1']; if (f) { f.submit(); } }
function allchecklog() {
  var f = document.forms['Form14'];
  if (!f) {
    return;
  }
  for (var i = 0; i < f.elements.length; i++) {
    var e = f.elements[i];
    if (e.type == 'checkbox' && e.name.indexOf('Check') == 0) {
      e.checked = f.SelSend.checked;
    }
  }
}
