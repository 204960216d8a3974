// The console's board page: the operations are posted with the console's form field into a small
// work window, as their progress pages suit it.
function kxRootBoardPost(fields) {
  var key = document.forms['form_board_key'];
  var f = document.createElement('form');
  f.method = 'post';
  f.action = key ? key.action : '';
  f.target = 'boardwork';
  fields.Job = 'RootBoard';
  fields.CSRF = key && key.elements['CSRF'] ? key.elements['CSRF'].value : '';
  for (var name in fields) {
    var i = document.createElement('input');
    i.type = 'hidden';
    i.name = name;
    i.value = fields[name];
    f.appendChild(i);
  }
  document.body.appendChild(f);
  window.open('', 'boardwork', 'width=640,height=480,scrollbars=yes');
  f.submit();
  document.body.removeChild(f);
}
function BoardList(b) { kxRootBoardPost({List: b}); }
function BoardRec(b) { kxRootBoardPost({Recover: b}); }
function BoardBak(b) { kxRootBoardPost({Backup: b}); }
function BoardZip(b) { kxRootBoardPost({Zip: b}); }
function BoardMove(b) { kxRootBoardPost({Move: b}); }
function helpview() { var h = document.getElementById('help_print'); if (h) { h.style.display = 'block'; } }
function helpclose() { var h = document.getElementById('help_print'); if (h) { h.style.display = 'none'; } }
